#include "cloud/manifest_pull.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cloud/http_transfer.h"
#include "cloud/manifest_page.h"
#include "cloud/manifest_record.h"
#include "cloud/templates.h"
#include "common/heap.h"
#include "common/log.h"

namespace cloud {
namespace {

// The page query, keys in sorted order.
std::string PageQuery(std::string_view after_id, std::string_view deleted_since, int limit, std::string_view since) {
  std::string q;
  auto add = [&](std::string_view key, std::string_view value) {
    if (!q.empty()) q += '&';
    q.append(key).append("=").append(EscapeQueryValue(value));
  };
  if (!after_id.empty()) add("after_id", after_id);
  if (!deleted_since.empty()) add("deleted_since", deleted_since);
  add("limit", std::to_string(limit));
  if (!since.empty()) add("since", since);
  return q;
}

// One page fetched on a thread of its own. Stopped when the pull's token is, or when dropped
// before `Get` (a failed write); the destructor joins the thread.
class PagePrefetch {
 public:
  using Fetch = std::function<common::Result<ManifestPage>(std::stop_token)>;
  PagePrefetch(std::stop_token parent, Fetch fetch)
      : thread_([this, parent, fetch = std::move(fetch)](std::stop_token own) {
          std::stop_source both;
          std::stop_callback on_own(own, [&both] { both.request_stop(); });
          std::stop_callback on_parent(parent, [&both] { both.request_stop(); });
          result_ = fetch(both.get_token());
        }) {}
  ~PagePrefetch() { thread_.request_stop(); }
  PagePrefetch(const PagePrefetch&) = delete;
  PagePrefetch& operator=(const PagePrefetch&) = delete;

  common::Result<ManifestPage> Get() {
    thread_.join();
    return std::move(*result_);
  }

 private:
  std::optional<common::Result<ManifestPage>> result_;  // written by the thread, read after join
  std::jthread thread_;                                 // last: joined before result_ goes
};

}  // namespace

struct ManifestPull::Run {
  std::string event;
  std::string token;
  std::string since;          // cursor of the first page; empty for a full pull
  std::string deleted_since;  // deleted cursor of the first page
  bool collect = false;       // a full pull: ids are kept for the removal at the end
  int pages = 0;              // pages received and applied
  bool complete = false;      // the last page arrived
  std::unordered_set<std::string> ids;
  int64_t written = 0;
  int64_t removed = 0;
  std::string new_cursor;
  std::string new_deleted;
  std::string server_time;    // the first page's: the cloud's clock as the pull began
  bool full_resync = false;
};

ManifestPull::ManifestPull(db::LocalStore& store, const Client& client, ManifestOptions options, ManifestHooks hooks)
    : store_(store),
      client_(client),
      options_(std::move(options)),
      hooks_(std::move(hooks)),
      map_(store, client, hooks_.map, options_.map),
      reach_(options_.reach) {}

std::string ManifestPull::SavedCursor(std::string_view key, Reach reach) {
  auto stored = store_.GetConfig(key);
  if (!stored) return "";
  auto clock = store_.GetConfig(kServerTimeKey);
  return reach_.Since(reach, *stored, clock ? *clock : std::string());
}

common::Result<ManifestPage> ManifestPull::FetchPage(std::stop_token stop, const Run& run, ManifestPageReader& reader,
                                                     const std::string& query) {
  std::string path = "/api/v1/events/" + EscapePathSegment(run.event) + "/manifest?" + query;
  auto body = client_.Do(std::move(stop), "GET", path, run.token, std::nullopt, options_.page_timeout);
  if (!body) return std::unexpected(body.error());
  auto page = reader.Read(*body);
  if (!page) return common::FailWrap(page.error(), "manifesto inválido");
  if (!page->success) return common::Failf("servidor recusou o manifesto: {}", page->error);
  if (page->has_more && page->cursor_ts.empty()) {
    // Taken as the end, such a page would end a full pull early and remove everyone not yet
    // received. It fails the pull like any bad answer; the next cycle asks again.
    if (!contradiction_logged_.exchange(true)) {
      common::LogLine("[Sync] ⚠️ A nuvem anunciou mais páginas do manifesto sem informar o cursor; nenhum participante "
                      "foi removido e a leitura será repetida.");
    }
    return common::Fail("manifesto inválido: a nuvem anunciou mais páginas sem informar o cursor");
  }
  return page;
}

common::Status ManifestPull::ApplyFirstPage(std::stop_token stop, Run& run, const ManifestPage& page) {
  map_.Pull(stop, run.event, run.token, false);
  if (auto st = SaveTemplates(store_, page); !st) {
    common::Logf("[Sync] ⚠️ Não foi possível guardar os modelos de crachá: {}", st.error());
  }
  if (!page.event_name.empty()) store_.SetConfig("event_name", page.event_name);
  if (!page.event_location.empty()) store_.SetConfig("event_location", page.event_location);
  ApplyKioskConfig(stop, store_, page.kiosk_config, client_.BaseURL(), hooks_.kiosk_config, options_.pictures);
  run.server_time = page.server_time;
  if (run.collect) {
    run.new_deleted = page.server_time;
    return {};
  }
  if (!page.deleted.empty()) {
    auto n = store_.DeleteParticipants(run.event, page.deleted);
    if (!n) return common::FailWrap(n.error(), "erro apagando participantes excluídos na nuvem");
    run.removed += *n;
  }
  run.new_deleted = page.deleted_cursor;
  run.full_resync = page.full_resync;
  return {};
}

common::Status ManifestPull::WritePage(Run& run, ManifestPage& page) {
  if (page.participants.empty()) return {};
  std::vector<db::ParticipantRecord> records;
  records.reserve(page.participants.size());
  for (auto& p : page.participants) {
    if (run.collect) run.ids.insert(p.id);
    records.push_back(ToRecord(run.event, std::move(p)));
  }
  auto up = store_.UpsertPullPage(run.event, records);
  if (!up) return common::FailWrap(up.error(), "erro salvando participantes");
  if (up->Failed > 0) {
    common::Logf("[Sync] ⚠️ {} participante(s) não puderam ser gravados (ex.: {})", up->Failed,
                 up->FirstErr ? up->FirstErr->Text() : std::string("?"));
  }
  run.written += up->Applied;
  run.new_cursor = page.cursor_ts;
  return {};
}

common::Status ManifestPull::PullPages(std::stop_token stop, Run& run) {
  ManifestPageReader reader;  // used by one fetch at a time
  auto first = FetchPage(stop, run, reader, PageQuery("", run.deleted_since, options_.page_size, run.since));
  if (!first) return std::unexpected(first.error());
  if (auto st = ApplyFirstPage(stop, run, *first); !st) return st;
  run.pages = 1;
  ManifestPage page = std::move(*first);
  for (int page_no = 1;; ++page_no) {
    const bool last = !page.has_more;  // a page with more to come has a cursor (`FetchPage`)
    // The next page is fetched and decoded while this one is written: the store, not the
    // network, then sets the pace. Its request depends only on this page's cursors.
    std::optional<PagePrefetch> next;
    if (!last && page_no < options_.max_pages) {
      std::string query = PageQuery(page.cursor_id, "", options_.page_size, page.cursor_ts);
      next.emplace(stop, [this, &run, &reader, query](std::stop_token st) { return FetchPage(st, run, reader, query); });
    }
    if (auto st = WritePage(run, page); !st) return st;  // `next` is cancelled and joined on the way out
    if (last) {
      run.complete = true;
      return {};
    }
    if (!next) return {};  // page limit reached with more to come
    auto fetched = next->Get();
    if (!fetched) return std::unexpected(fetched.error());
    page = std::move(*fetched);
    ++run.pages;
  }
}

common::Result<int64_t> ManifestPull::Pull(std::stop_token stop, bool full, std::string_view event_id,
                                           std::string_view token) {
  auto n = PullOnce(std::move(stop), full, event_id, token);
  // A full pull's id list and pages are gone now; their memory goes back to the system.
  common::ReturnFreedMemory();
  return n;
}

common::Result<int64_t> ManifestPull::PullOnce(std::stop_token stop, bool full, std::string_view event_id,
                                               std::string_view token) {
  if (event_id.empty()) return 0;
  Run run;
  run.event = std::string(event_id);
  run.token = std::string(token);
  const auto started = options_.clock ? options_.clock() : PullReach::Clock::now();
  Reach reach = reach_.Next(started);
  if (!full) {
    run.since = SavedCursor("manifest_cursor_ts", reach);
    run.deleted_since = SavedCursor("manifest_deleted_cursor", reach);
  }
  run.collect = run.since.empty();
  if (run.collect) {
    reach = Reach::kWide;  // the whole list: nothing late is left behind
    run.deleted_since.clear();
    run.ids.reserve(1024);
  }

  // Pages are committed several at a time: only a pull whose last commit succeeded has them all.
  common::Status pages = store_.BeginPull();
  if (pages) pages = PullPages(stop, run);
  if (auto settled = store_.FinishPull(); pages && !settled)
    pages = common::FailWrap(settled.error(), "erro salvando participantes");
  if (run.collect) {
    // Removing participants needs the whole list: whatever stopped the pull, nothing is removed.
    // (A pull that got no page at all, offline say, fails with the plain cause.)
    if (!pages) return run.pages > 0 ? common::FailWrap(pages.error(), "manifesto incompleto") : std::unexpected(pages.error());
    if (!run.complete) {
      return common::Failf("manifesto incompleto: a nuvem ainda tinha páginas após {} páginas", options_.max_pages);
    }
    auto n = store_.PruneParticipantsExcept(run.event, run.ids);
    if (!n) return common::FailWrap(n.error(), "erro conferindo participantes excluídos");
    run.removed += *n;
  } else if (!pages) {
    return std::unexpected(pages.error());
  }

  if (!run.new_cursor.empty()) {
    if (auto st = store_.SaveConfig("manifest_cursor_ts", run.new_cursor); !st) {
      return common::FailWrap(st.error(), "erro salvando cursor");
    }
  }
  if (!run.new_deleted.empty()) {
    if (auto st = store_.SaveConfig("manifest_deleted_cursor", run.new_deleted); !st) {
      return common::FailWrap(st.error(), "erro salvando cursor de exclusões");
    }
  }
  // Saved last: only a pull that stored everything it was served moves the floor of the cursors.
  if (!run.server_time.empty()) {
    if (auto st = store_.SaveConfig(kServerTimeKey, run.server_time); !st) {
      return common::FailWrap(st.error(), "erro salvando cursor");
    }
  }

  reach_.Done(reach, started, run.server_time);
  contradiction_logged_ = false;  // the cloud answers soundly again: a new contradiction is news
  int64_t changed = run.written + run.removed;
  if (changed > 0) {
    common::Logf("[Sync] ✅ Manifesto: {} participante(s) atualizado(s), {} removido(s).", run.written, run.removed);
    if (hooks_.participants) hooks_.participants();
  }
  if (run.full_resync && !full) {
    common::LogLine("[Sync] Exclusão em massa na nuvem: conferindo a lista inteira de participantes.");
    auto again = PullOnce(stop, true, event_id, token);
    if (!again) return std::unexpected(again.error());
    changed += *again;
  }
  return changed;
}

ManifestOptions ManifestOptionsFor(const Options& options) {
  ManifestOptions m;
  m.page_size = options.PageSize;
  m.reach.wide = options.timing.CursorOverlap;
  m.reach.wide_every = options.timing.CursorWideEvery;
  m.reach.near_overlap = options.timing.CursorNearOverlap;
  m.reach.recheck_every = options.timing.CursorRecheckEvery;
  m.page_timeout = 2 * options.timing.RequestTimeout;
  m.pictures.timeout = options.timing.PictureTimeout;
  m.map.every = options.timing.MapEvery;
  m.map.timeout = 2 * options.timing.RequestTimeout;
  return m;
}

std::shared_ptr<ManifestPull> InstallManifestPull(Syncer& syncer) {
  ManifestHooks hooks;
  hooks.kiosk_config = [&syncer](const std::string& cfg) { syncer.NotifyKioskConfig(cfg); };
  hooks.map = [&syncer] { syncer.NotifyMapUpdate(); };
  hooks.participants = [&syncer] { syncer.NotifyParticipants(); };
  auto pull = std::make_shared<ManifestPull>(syncer.store(), syncer.client(), ManifestOptionsFor(syncer.options()),
                                             std::move(hooks));
  syncer.SetPullStep([pull](std::stop_token stop, bool full, const Credentials& c) {
    return pull->Pull(std::move(stop), full, c.EventID, c.Token);
  });
  return pull;
}

}  // namespace cloud
