#pragma once
// Where the kiosk's cloud URL may be moved by anything but its start-up choice, and how a move
// that led nowhere is undone.
//
// A request header, a discovery, a probe or a node choice moves the kiosk only to a cloud that
// may receive its token (MayReceiveCredential, cloud_trust.h): anywhere else every later call
// would go without it and the sync would stop. The one exception is the cloud the operator types
// for a pairing: followed for that pairing alone, and left again when the pairing fails
// (`CloudURLCheckpoint`). Thread-safety: as the synchroniser's `SetCloudURL`; the last move wins.

#include <string>
#include <string_view>

#include "cloud/syncer.h"

namespace cloud {

// Moves the synchroniser to `raw` (canonical, saved as `central_url`) when its token may go
// there; whether the kiosk is now on `raw`.
bool MoveCloudTo(Syncer& syncer, std::string_view raw);

// The cloud URL in use and the stored `central_url` at construction; `Restore` puts both back,
// whatever moved them since.
class CloudURLCheckpoint {
 public:
  explicit CloudURLCheckpoint(Syncer& syncer);
  void Restore() const;

 private:
  Syncer& syncer_;
  std::string url_, stored_;
};

}  // namespace cloud
