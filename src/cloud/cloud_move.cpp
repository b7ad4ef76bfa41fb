/*
 * Moves a synchroniser's cloud URL only to a canonical URL the trust book accepts. It also
 * snapshots the URL in use and the stored central_url so both can be put back.
 */
#include "cloud/cloud_move.h"

#include "cloud/client.h"
#include "cloud/cloud_trust.h"
#include "cloud/node_url.h"
#include "db/store.h"

namespace cloud {

bool MoveCloudTo(Syncer& syncer, std::string_view raw) {
  auto url = CanonicalBaseURL(raw);
  if (!url || !MayReceiveCredential(*url)) return false;
  if (*url != syncer.CloudURL()) syncer.SetCloudURL(*url);
  return true;
}

CloudURLCheckpoint::CloudURLCheckpoint(Syncer& syncer)
    : syncer_(syncer), url_(syncer.CloudURL()), stored_(syncer.store().GetConfig("central_url").value_or("")) {}

void CloudURLCheckpoint::Restore() const {
  syncer_.client().SetBaseURL(url_);
  syncer_.store().SetConfig("central_url", stored_);
}

}  // namespace cloud
