// The fake cloud's event: manifest pages, kiosk map and kiosk-configuration pictures.
#include "fake_cloud_manifest.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/timefmt.h"

namespace fake {
namespace {

// 2024-03-01T10:00:00Z: the fake clock's start.
constexpr int64_t kEpochStart = 1709287200LL * 1000000;

// Builds an event's API path, such as "/api/v1/events/ev-1/manifest". This is the literal path
// that scripts and request hooks match, not the regex the routes use.
std::string Path(const std::string& event, const char* tail) { return "/api/v1/events/" + event + "/" + tail; }

}  // namespace

// The fake clock starts at kEpochStart. Every row's change time and every cursor is measured from
// that clock, not from the machine's.
ManifestCloud::ManifestCloud(FakeCloud& cloud, std::string event_id)
    : cloud_(cloud), event_id_(std::move(event_id)), now_(kEpochStart) {
  cloud_.Route("GET", "/api/v1/events/([^/]+)/manifest", [this](const Request& r) { return ServeManifest(r); });
  // Checks auth before the lock. The raw map text is spliced into the envelope without parsing, so
  // SetMap must be given valid JSON text.
  cloud_.Route("GET", "/api/v1/events/([^/]+)/kiosk-map", [this](const Request& r) {
    if (auto denied = cloud_.RequireAuth(r)) return *denied;
    std::lock_guard lock(mu_);
    if (!map_ || r.captures[0] != event_id_) return Reply::Error(404, "mapa não encontrado");
    Reply reply;
    reply.body = R"({"success":true,"data":)" + *map_ + "}";
    return reply;
  });
  // Shared by both picture routes and served without auth. The stored status is returned as given,
  // so a picture can be set to answer 404 or 500 with bytes.
  auto picture = [this](const Request& r) {
    std::lock_guard lock(mu_);
    auto it = pictures_.find(r.captures[0]);
    if (it == pictures_.end()) return Reply::Error(404, "imagem não encontrada");
    Reply reply;
    reply.status = it->second.status;
    reply.content_type = it->second.content_type;
    reply.body = it->second.bytes;
    return reply;
  };
  cloud_.Route("GET", "/pictures/(.+)", picture);
  cloud_.Route("GET", "/api/v1/public/media/(.+)", picture);
  // Counts every manifest request, so FailRequest can store failures by absolute request number.
  // Example: after 3 requests, FailRequest(2, s) stores s at 5. Request 4 then finds key 5 and
  // queues s, and request 5 is answered by it.
  cloud_.OnRequest("GET", Path(event_id_, "manifest"), [this](const Request&) {
    std::optional<Script> next;
    {
      std::lock_guard lock(mu_);
      ++manifest_requests_;
      if (auto it = failures_.find(manifest_requests_ + 1); it != failures_.end()) {
        next = it->second;
        failures_.erase(it);
      }
    }
    // Scripts are chosen before hooks run, so the script for the next request is queued now.
    if (next) cloud_.AddScript("GET", Path(event_id_, "manifest"), *next);
  });
}

// Converts microseconds to nanoseconds for the RFC 3339 text. ServeManifest parses cursors back
// with ParseTS to the same microsecond.
std::string ManifestCloud::TimeText(int64_t micros) {
  using namespace std::chrono;
  return common::RFC3339Nano(common::Time(duration_cast<nanoseconds>(microseconds(micros))));
}

// While running, the clock is the anchor value plus real time elapsed, but never less than now_.
// Example: RunClock at 1000, then 500 µs later, gives 1500. If ticks had already pushed now_ to
// 2000, it stays 2000.
int64_t ManifestCloud::Now() {
  if (running_) {
    auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - running_->first);
    now_ = std::max(now_, running_->second + real.count());
  }
  return now_;
}

// Returns the current time and then moves the clock one microsecond on. Two changes never share a
// time, even within one TouchAll.
int64_t ManifestCloud::Tick() {
  Now();
  return now_++;
}

// Erases the id's old key first, so each id is in rows_ exactly once and at_ always names its key.
// Without an explicit `at`, the row takes a fresh tick and sorts after every earlier change.
void ManifestCloud::Upsert(const std::string& id, Row row, std::optional<int64_t> at) {
  if (auto it = at_.find(id); it != at_.end()) rows_.erase(Key{it->second, id});
  const int64_t when = at ? *at : Tick();
  at_[id] = when;
  rows_.emplace(Key{when, id}, std::move(row));
}

ManifestCloud::Looks ManifestCloud::LooksOf(int n, uint64_t seed) {
  if (seed == 0)
    return {fmt::format("p-{:06}", n), fmt::format("{:011}", 10000000000LL + n), fmt::format("pessoa{}@exemplo.com.br", n),
            fmt::format("+55 11 9{:08}", n)};
  // splitmix64: a well-spread stream from (seed, n), so keys land all over every index.
  uint64_t state = seed ^ (static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ULL);
  auto next = [&] {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  const uint64_t a = next(), b = next();
  // Lays out an id in UUID form. The third group starts with the digit 4. The fourth group ORs
  // 0x8000 into 14 bits of b. The last 48 bits of b form the final group. The area code falls in
  // 11..99.
  return {fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
                      0x8000 | ((b >> 48) & 0x3fff), b & 0xffffffffffffULL),
          fmt::format("{:011}", next() % 100000000000ULL), fmt::format("p{:010x}@exemplo.com.br", next() >> 24),
          fmt::format("+55 {:02} 9{:08}", 11 + next() % 89, next() % 100000000ULL)};
}

// Gives the same members and values as RowJSON writes for a generated row that is not checked in,
// so tests can compare served rows with it.
nlohmann::json ManifestCloud::Generated(int n, int version, uint64_t seed) {
  auto looks = LooksOf(n, seed);
  return {{"id", looks.id},
          {"event_id", "ignored-by-agent"},
          {"name", fmt::format("Participante {} Silva", n)},
          {"document", looks.document},
          {"email", looks.email},
          {"phone", looks.phone},
          {"category", n % 10 == 0 ? "VIP" : "Participante"},
          {"qr_code", fmt::format("QR-{:06}", n)},
          {"company", fmt::format("Empresa {}", n % 97)},
          {"job_title", fmt::format("Cargo versão {}", version)},
          {"custom_fields", {{"cracha", fmt::format("C{}", n)}, {"versao", version}}},
          {"checked_in", 0},
          {"checkin_at", ""},
          {"aliases", nlohmann::json::array()}};
}

// Rows given in full are returned verbatim. Generated rows are rebuilt from their number, version
// and the current seed_ on every serve, which keeps 100,000 rows small.
std::string ManifestCloud::RowJSON(const Row& row, const std::string& id) const {
  if (!row.json.empty()) return row.json;
  // Written by hand: the fake must serve 100,000 rows without becoming the bottleneck.
  int n = row.number;
  auto looks = LooksOf(n, seed_);
  return fmt::format(
      R"({{"id":"{}","event_id":"ignored-by-agent","name":"Participante {} Silva","document":"{}",)"
      R"("email":"{}","phone":"{}","category":"{}","qr_code":"QR-{:06}",)"
      R"("company":"Empresa {}","job_title":"Cargo versão {}","custom_fields":{{"cracha":"C{}","versao":{}}},)"
      R"("checked_in":{},"checkin_at":"","aliases":[]}})",
      id, n, looks.document, looks.email, looks.phone, n % 10 == 0 ? "VIP" : "Participante", n, n % 97, row.version,
      n, row.version, row.checked_in ? 1 : 0);
}

// Call before Generate. Ids are fixed when rows are generated, but documents, e-mails and phones
// follow seed_ when served. Setting the seed later mixes the two modes.
void ManifestCloud::UseRandomLooks(uint64_t seed) {
  std::lock_guard lock(mu_);
  seed_ = seed;
}

// Each row gets version 1 and its own tick. Regenerating an existing number replaces that row and
// moves it to a new change time.
void ManifestCloud::Generate(int n, int first) {
  std::lock_guard lock(mu_);
  for (int i = first; i < first + n; ++i) Upsert(LooksOf(i, seed_).id, Row{i, 1, ""});
}

// Copies the rows into a map keyed by id first. This gives id order and avoids changing rows_
// while walking it. Each row's version is raised and it is re-upserted with a new tick. Rows given
// in full also get a rewritten job_title.
void ManifestCloud::TouchAll() {
  std::lock_guard lock(mu_);
  std::map<std::string, Row> all;
  for (auto& [key, row] : rows_) all.emplace(key.id, row);
  for (auto& [id, row] : all) {
    ++row.version;
    if (!row.json.empty()) {
      auto j = nlohmann::json::parse(row.json);
      j["job_title"] = fmt::format("versão {}", row.version);
      row.json = j.dump();
    }
    Upsert(id, row);
  }
}

// A positive `before_now` still takes a tick and then backdates the row. At clock T with 2 ms, the
// row gets T − 2000 µs and sorts before rows a cursor may already have passed.
void ManifestCloud::Put(nlohmann::json participant, std::chrono::milliseconds before_now) {
  std::lock_guard lock(mu_);
  std::string id = participant.at("id").get<std::string>();
  std::optional<int64_t> at;
  if (before_now.count() > 0) at = Tick() - std::chrono::duration_cast<std::chrono::microseconds>(before_now).count();
  Upsert(id, Row{0, 1, participant.dump()}, at);
}

// Takes the row out of rows_ and re-upserts it with a fresh tick. The check-in then shows as a
// change after any cursor already served.
bool ManifestCloud::CheckIn(const std::string& id) {
  std::lock_guard lock(mu_);
  auto at = at_.find(id);
  if (at == at_.end()) return false;
  auto node = rows_.extract(Key{at->second, id});
  Row row = std::move(node.mapped());
  if (row.json.empty()) {
    row.checked_in = true;
  } else {
    auto j = nlohmann::json::parse(row.json);
    j["checked_in"] = 1;
    row.json = j.dump();
  }
  at_.erase(at);
  Upsert(id, std::move(row));
  return true;
}

// Records the deletion even for an unknown id. Since ticks only grow, deleted_ stays in time
// order.
void ManifestCloud::Delete(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = at_.find(id); it != at_.end()) {
    rows_.erase(Key{it->second, id});
    at_.erase(it);
  }
  deleted_.emplace_back(Tick(), id);
}

size_t ManifestCloud::Size() const {
  std::lock_guard lock(mu_);
  return rows_.size();
}

int64_t ManifestCloud::RowsServed() const {
  std::lock_guard lock(mu_);
  return rows_served_;
}

void ManifestCloud::SetEventInfo(std::string name, std::string location) {
  std::lock_guard lock(mu_);
  event_name_ = std::move(name);
  event_location_ = std::move(location);
}

void ManifestCloud::SetKioskConfig(std::string raw) {
  std::lock_guard lock(mu_);
  kiosk_config_ = std::move(raw);
}

void ManifestCloud::SetTemplates(std::string zpl_template, nlohmann::json templates) {
  std::lock_guard lock(mu_);
  zpl_template_ = std::move(zpl_template);
  templates_ = std::move(templates);
}

void ManifestCloud::RequestFullResync() {
  std::lock_guard lock(mu_);
  full_resync_ = true;
}

void ManifestCloud::SetEndless(bool endless) {
  std::lock_guard lock(mu_);
  endless_ = endless;
}

// Catches up with real time first. When running, it also re-anchors the clock at the new value, so
// the clock keeps running from there.
void ManifestCloud::Advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  now_ = Now() + std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (running_) running_ = {std::chrono::steady_clock::now(), now_};
}

void ManifestCloud::RunClock() {
  std::lock_guard lock(mu_);
  running_ = {std::chrono::steady_clock::now(), Now()};
}

// n ≤ 1 queues the script at once for the very next request. A larger n is stored for the request
// hook to queue just in time.
void ManifestCloud::FailRequest(int n, Script s) {
  if (n <= 1) {
    cloud_.AddScript("GET", Path(event_id_, "manifest"), std::move(s));
    return;
  }
  std::lock_guard lock(mu_);
  failures_[manifest_requests_ + n] = std::move(s);
}

void ManifestCloud::SetMap(std::optional<std::string> raw_data) {
  std::lock_guard lock(mu_);
  map_ = std::move(raw_data);
}

void ManifestCloud::SetPicture(const std::string& name, Picture p) {
  std::lock_guard lock(mu_);
  pictures_[name] = std::move(p);
}

std::string ManifestCloud::PictureURL(const std::string& name) const { return cloud_.URL() + "/pictures/" + name; }

// Without `since`, paging starts at the first row. With since but no after_id, rows at exactly
// that time are included. With after_id, paging starts strictly after (since, after_id), so the
// last row of the previous page is not served again. limit defaults to 2000.
Reply ManifestCloud::ServeManifest(const Request& r) {
  if (auto denied = cloud_.RequireAuth(r)) return *denied;
  if (r.captures[0] != event_id_) return Reply::Error(404, "evento não encontrado");
  auto param = [&](const char* k) {
    auto it = r.params.find(k);
    return it == r.params.end() ? std::string() : it->second;
  };
  size_t limit = 2000;
  if (auto l = param("limit"); !l.empty()) limit = std::stoul(l);
  std::optional<int64_t> since;
  if (auto s = param("since"); !s.empty()) {
    auto t = common::ParseTS(s);
    if (!t) return Reply::Error(400, "since inválido");
    since = std::chrono::duration_cast<std::chrono::microseconds>(t->time_since_epoch()).count();
  }
  std::string after_id = param("after_id");
  std::optional<int64_t> deleted_since;
  if (auto s = param("deleted_since"); !s.empty()) {
    auto t = common::ParseTS(s);
    if (!t) return Reply::Error(400, "deleted_since inválido");
    deleted_since = std::chrono::duration_cast<std::chrono::microseconds>(t->time_since_epoch()).count();
  }

  std::lock_guard lock(mu_);
  // Catches the running clock up so server_time and deleted_cursor match this moment.
  Now();
  auto it = rows_.begin();
  if (since) it = after_id.empty() ? rows_.lower_bound(Key{*since, ""}) : rows_.upper_bound(Key{*since, after_id});
  std::string body = R"({"success":true,"data":{"participants":[)";
  size_t n = 0;
  std::string cursor_ts, cursor_id;
  for (; it != rows_.end() && n < limit; ++it, ++n) {
    if (n > 0) body += ',';
    body += RowJSON(it->second, it->first.id);
    cursor_ts = TimeText(it->first.at);
    cursor_id = it->first.id;
  }
  rows_served_ += static_cast<int64_t>(n);
  // More pages follow while rows remain past the last one served. Endless mode always says more.
  bool more = endless_ || it != rows_.end();
  // An empty endless page still returns a cursor: the current time with id "fim".
  if (endless_ && cursor_ts.empty()) {
    cursor_ts = TimeText(now_);
    cursor_id = "fim";
  }
  nlohmann::json deleted = nlohmann::json::array();
  if (deleted_since) {
    // Lists every deletion at or after deleted_since. The time bound is inclusive, so a deletion
    // at exactly the cursor time is listed again on the next page.
    for (const auto& [at, id] : deleted_) {
      if (at >= *deleted_since) deleted.push_back(id);
    }
  }
  bool resync = false;
  // Only an incremental page (with since) carries full_resync, and only once. A first full page
  // leaves the request pending.
  if (since && full_resync_) {
    resync = true;
    full_resync_ = false;
  }
  nlohmann::json meta = {{"event_name", event_name_},     {"event_location", event_location_},
                         {"zpl_template", zpl_template_}, {"templates", templates_},
                         {"has_more", more},              {"cursor_ts", cursor_ts},
                         {"cursor_id", cursor_id},        {"server_time", TimeText(now_)},
                         {"deleted", deleted},            {"deleted_cursor", TimeText(now_)},
                         {"full_resync", resync}};
  body += "],";
  // The raw kiosk configuration is spliced in unparsed, and only when it has been set.
  if (!kiosk_config_.empty()) body += R"("kiosk_config":)" + kiosk_config_ + ",";
  std::string rest = meta.dump();
  body += rest.substr(1);  // the remaining members, without the object's opening brace
  body += "}";
  Reply reply;
  reply.body = std::move(body);
  // With a charset the fake's HTTP library sends the page uncompressed: its brotli at the
  // highest quality would cost about a second per page and dwarf what the agent does.
  reply.content_type = "application/json; charset=utf-8";
  return reply;
}

}  // namespace fake
