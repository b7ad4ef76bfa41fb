#pragma once
// The cloud's live event stream: while the synchroniser runs, a server-sent event stream stays
// open to the cloud for the paired event (GET /api/v1/events/{event}/live) and its notifications
// act at once: most nudge the synchroniser to pull (a check-in this kiosk made, named by its
// endpoint in the event, does not), a deleted participant is removed here, a new
// event map is fetched, a new kiosk configuration is stored with its pictures.
//
// Each connection reads the credentials and the cloud URL afresh; it is dropped after 45 s without
// a line (keep-alives count) and within 2 s of a change of the cloud URL, and every (re)connection
// nudges one pull to catch up. Failed connections back off 1, 2, 4, 8, then 15 s; a stream that
// ended is reopened after 1 s. It never gives up while the synchroniser runs. The token travels in
// the query (the cloud's form) and the header; it never appears in a log line or error text.
//
// Owner: the synchroniser runs `Listen` on its own stream thread (installed with
// `InstallLiveStream`) with its own stop token; `Stop` cancels it without waiting, the
// synchroniser joins it later (at the latest in its destructor). Events are handled on that thread
// with the synchroniser's token, so dropping a connection never cuts a download short.
// Lifetime: the synchroniser (its store and client) and the manifest pull outlive `Listen`.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/manifest_pull.h"
#include "cloud/syncer.h"

namespace cloud {

class LiveStream {
 public:
  LiveStream(Syncer& syncer, std::shared_ptr<ManifestPull> pull);

  // The task body; returns once `stop` is requested. `start` is what the synchroniser started
  // with; every connection reads the current credentials and cloud URL instead.
  void Listen(std::stop_token stop, const Credentials& start);
  // Acts on one event.
  void HandleCloudEvent(std::stop_token stop, std::string_view name, std::string_view data);

 private:
  struct Outcome;
  Outcome Connect(std::stop_token stop, const std::string& base, const Credentials& c);
  void OnLine(std::stop_token stop, std::string_view line, std::string& event);
  // A check-in event naming this kiosk's endpoint and event (or no event).
  bool OwnCheckin(std::string_view data) const;
  void ParticipantDeletedEvent(std::string_view data);
  void KioskConfigEvent(std::stop_token stop, std::string_view data);

  Syncer& s_;
  const std::shared_ptr<ManifestPull> pull_;
  const Timing timing_;
};

// Installs the stream as the synchroniser's live task, so every `Start` runs it.
void InstallLiveStream(Syncer& syncer, std::shared_ptr<ManifestPull> pull);

}  // namespace cloud
