#include "cloud/live_stream.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "cloud/cloud_trust.h"
#include "cloud/http_transfer.h"
#include "cloud/kiosk_config.h"
#include "cloud/live_events.h"
#include "cloud/sse_lines.h"
#include "common/log.h"
#include "common/log_text.h"
#include "common/text.h"
#include "common/wake.h"

namespace cloud {

using Clock = std::chrono::steady_clock;

struct LiveStream::Outcome {
  bool connected = false;              // the cloud answered 200
  std::optional<common::Error> error;  // why reading ended, unless it ended or was cancelled
};

LiveStream::LiveStream(Syncer& syncer, std::shared_ptr<ManifestPull> pull)
    : s_(syncer), pull_(std::move(pull)), timing_(syncer.options().timing) {}

void LiveStream::Listen(std::stop_token stop, const Credentials&) {
  auto backoff = timing_.LiveBackoffStart;
  while (!stop.stop_requested()) {
    Credentials c = s_.CurrentCreds();
    std::string base = s_.client().BaseURL();
    // A cloud nobody vouched for gets no stream: the request carries the token.
    if (base.empty() || c.EventID.empty() || c.Token.empty() || !MayReceiveCredential(base)) {
      if (!common::SleepFor(stop, timing_.LiveNoCredsWait)) return;
      continue;
    }
    const auto opened = Clock::now();
    Outcome out = Connect(stop, base, c);
    if (stop.stop_requested()) return;
    // A cloud that ends every stream at once would otherwise be reconnected (and pulled from)
    // every second for ever: a stream that did not last counts as a failed connection.
    const bool lasted = out.connected && Clock::now() - opened >= timing_.LiveStableAfter;
    if (out.connected && !lasted) {
      common::Logf("[Sync] ⚠️ Stream em tempo real com a nuvem terminou logo após conectar; nova tentativa em {}.",
                   common::FormatDuration(backoff));
    }
    if (!lasted) {
      if (!common::SleepFor(stop, backoff)) return;
      backoff = std::min(backoff * 2, timing_.LiveBackoffMax);
      continue;
    }
    if (out.error) {
      common::Logf("[Sync] ⚠️ Stream em tempo real com a nuvem caiu ({}). Reconectando...", *out.error);
    } else {
      common::LogLine("[Sync] ⚠️ Stream em tempo real com a nuvem finalizado ou mudo. Reconectando...");
    }
    if (!common::SleepFor(stop, timing_.LiveReconnectWait)) return;
    backoff = timing_.LiveBackoffStart;
  }
}

LiveStream::Outcome LiveStream::Connect(std::stop_token stop, const std::string& base, const Credentials& c) {
  Outcome out;
  std::stop_source conn;
  std::stop_callback follow(stop, [&conn] { conn.request_stop(); });

  // The idle timer (armed before sending, so it bounds the connect too) and the URL watcher.
  std::atomic<Clock::rep> last_line{Clock::now().time_since_epoch().count()};
  std::jthread watcher([&](std::stop_token done) {
    auto next_watch = Clock::now() + timing_.LiveWatchEvery;
    while (!done.stop_requested()) {
      auto idle_at = Clock::time_point(Clock::duration(last_line.load())) + timing_.LiveIdle;
      if (!common::SleepUntil(done, std::min(idle_at, next_watch))) return;
      auto now = Clock::now();
      if (now >= Clock::time_point(Clock::duration(last_line.load())) + timing_.LiveIdle) break;
      if (now >= next_watch) {
        if (s_.client().BaseURL() != base) break;
        next_watch = now + timing_.LiveWatchEvery;
      }
    }
    conn.request_stop();
  });

  HttpRequest req;
  req.url = base + "/api/v1/events/" + EscapePathSegment(c.EventID) + "/live?token=" + EscapeQueryValue(c.Token);
  req.headers = {"Accept: text/event-stream", "Cache-Control: no-cache"};
  req.bearer = c.Token;
  req.timeout = std::chrono::milliseconds(0);  // a stream has no overall limit
  req.max_body = static_cast<size_t>(-1);
  req.follow_redirects = false;  // the query carries the token: it goes to this host only
  req.on_response = [&](int status) {
    if (status != 200) return false;
    out.connected = true;
    common::Logf("[Sync] ⚡ Stream em tempo real conectado com a nuvem ({}, evento {})", base, c.EventID);
    s_.TriggerPull();
    return true;
  };
  LineSplitter lines;
  std::string event;
  req.on_data = [&](std::string_view chunk) {
    if (stop.stop_requested()) return false;
    return lines.Feed(chunk, [&](std::string_view line) {
      // The rest of a chunk already received is not handled once stopped.
      if (stop.stop_requested()) return;
      last_line.store(Clock::now().time_since_epoch().count());
      OnLine(stop, line, event);
    });
  };
  auto res = Perform(conn.get_token(), req);
  watcher.request_stop();
  if (lines.TooLong()) {
    out.error = common::Error("linha do stream maior que 8 MiB");
  } else if (!res) {
    const auto* info = common::As<TransferError>(res.error());
    if (info == nullptr || !info->cancelled) out.error = res.error();
  }
  return out;
}

void LiveStream::OnLine(std::stop_token stop, std::string_view line, std::string& event) {
  if (common::StartsWith(line, ":")) return;  // keep-alive
  if (common::StartsWith(line, "event:")) {
    event = std::string(common::TrimSpace(line.substr(6)));
    return;
  }
  if (!common::StartsWith(line, "data:")) return;  // blank lines, id:, retry: keep the name
  std::string data(common::TrimSpace(line.substr(5)));
  std::string name = std::move(event);
  event.clear();  // a data line without its own event line is ignored
  if (!name.empty() && !data.empty()) HandleCloudEvent(stop, name, data);
}

void LiveStream::HandleCloudEvent(std::stop_token stop, std::string_view name, std::string_view data) {
  if (name == "connected") return;
  if (name == "checkin_created") {
    if (!OwnCheckin(data)) s_.TriggerPull();
    return;
  }
  if (name == "participants_changed") {
    s_.TriggerPull();
    return;
  }
  common::Logf("[Sync] ⚡ Notificação em tempo real recebida: {}", common::LogQuote(name));
  if (name == "map_updated") {
    Credentials c = s_.CurrentCreds();
    pull_->Map().Pull(std::move(stop), c.EventID, c.Token, /*force=*/true);
  } else if (name == "template_updated" || name == "participant_created" || name == "participant_updated" ||
             name == "participants_imported") {
    s_.TriggerPull();
  } else if (name == "participant_deleted") {
    ParticipantDeletedEvent(data);
    s_.TriggerPull();
  } else if (name == "kiosk_config_updated") {
    KioskConfigEvent(std::move(stop), data);
  }
}

// The cloud announces every check-in it receives, this kiosk's own uploads too. Those bring
// nothing this kiosk does not hold (the cycle's own pull brings the cloud's copy), and during a
// rush waking a pull for each of them would ask the cloud again and again for the same rows.
bool LiveStream::OwnCheckin(std::string_view data) const {
  auto c = DecodeCheckinCreated(data);
  if (!c || c->EndpointID.empty()) return false;
  Credentials creds = s_.CurrentCreds();
  return c->EndpointID == creds.EndpointID && (c->EventID.empty() || c->EventID == creds.EventID);
}

void LiveStream::ParticipantDeletedEvent(std::string_view data) {
  auto p = DecodeParticipantDeleted(data);
  std::string event = s_.CurrentCreds().EventID;
  if (!p || p->ParticipantID.empty() || (!p->EventID.empty() && p->EventID != event)) return;
  auto removed = s_.store().DeleteParticipants(event, {p->ParticipantID});
  if (!removed) {
    common::Logf("[Sync] ⚠️ Não foi possível apagar o participante excluído na nuvem: {}", removed.error());
    return;
  }
  if (*removed > 0) {
    common::Logf("[Sync] 🗑️ Participante {} excluído na nuvem: removido deste totem.", common::LogQuote(p->ParticipantID));
    s_.NotifyParticipants();
  }
}

void LiveStream::KioskConfigEvent(std::stop_token stop, std::string_view data) {
  auto k = DecodeKioskConfigUpdated(data);
  // A null configuration is no configuration, as in the manifest: it would blank the kiosk.
  if (!k || k->KioskConfig.empty() || k->KioskConfig == "null") return;
  ApplyLiveKioskConfig(std::move(stop), s_.store(), k->KioskConfig, s_.CloudURL(),
                       [this](const std::string& cfg) { s_.NotifyKioskConfig(cfg); },
                       ManifestOptionsFor(s_.options()).pictures);
  common::LogLine("[Sync] ✅ Modo Descanso atualizado em tempo real no SQLite local!");
}

void InstallLiveStream(Syncer& syncer, std::shared_ptr<ManifestPull> pull) {
  syncer.SetLiveStream([&syncer, pull](std::stop_token stop, Credentials c) {
    LiveStream(syncer, pull).Listen(std::move(stop), c);
  });
}

}  // namespace cloud
