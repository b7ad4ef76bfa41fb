#pragma once
// The fake cloud's event: a generated participant list of any size served as manifest pages
// (cursor paging by change time and id, deletions, full resynchronisation), the kiosk map, the
// kiosk configuration and the pictures it points to.
//
// Every change gets the fake clock's time (one microsecond apart), so paging by (time, id) is
// exact. Participants are kept compact (generated rows are written out only when served), so an
// event of 100,000 costs a few megabytes.
//
// Owner: a test, beside the FakeCloud it installs its routes on (the cloud must outlive it: the
// routes hold a pointer to this object). Thread-safety: every method may be called while the
// server answers requests; one mutex guards the state.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"

namespace fake {

class ManifestCloud {
 public:
  ManifestCloud(FakeCloud& cloud, std::string event_id);
  ManifestCloud(const ManifestCloud&) = delete;
  ManifestCloud& operator=(const ManifestCloud&) = delete;

  const std::string& EventID() const { return event_id_; }

  // ---- participants ----
  // From now on, generated participants look like a real event's: random UUID ids and random
  // documents, e-mails and phones, the same for the same `seed` and number (QR codes stay
  // "QR-000001"). Without it (the default) every one of them is sequential.
  void UseRandomLooks(uint64_t seed);
  // Adds generated participants `first` .. `first + n - 1` ("p-000001", QR "QR-000001", ...).
  void Generate(int n, int first = 1);
  // A new version of every participant (every row changes), in id order.
  void TouchAll();
  // Adds or replaces a participant given in full (`id` required); other members as given. Its
  // change time is the fake clock's, or `before_now` earlier (a write the cloud made visible late).
  void Put(nlohmann::json participant, std::chrono::milliseconds before_now = {});
  // Marks a participant checked in (`checked_in` 1), as an uploaded check-in does: a change like
  // any other. False when the cloud does not list it.
  bool CheckIn(const std::string& id);
  // Removes a participant and lists it as deleted from now on.
  void Delete(const std::string& id);
  size_t Size() const;
  // Participants served by manifest pages so far (every page counted).
  int64_t RowsServed() const;
  // The generated row of participant `n` at `version`, as the cloud writes it (`seed` as given to
  // UseRandomLooks; 0 for the sequential default).
  static nlohmann::json Generated(int n, int version, uint64_t seed = 0);

  // ---- what the pages carry besides participants ----
  void SetEventInfo(std::string name, std::string location);
  void SetKioskConfig(std::string raw);  // raw JSON text; "" leaves the member out
  void SetTemplates(std::string zpl_template, nlohmann::json templates);
  // The next incremental page answers `full_resync` true (once).
  void RequestFullResync();
  // Every page says more pages follow (a cloud that never ends).
  void SetEndless(bool endless);
  // Moves the fake clock on (the cloud's notion of now).
  void Advance(std::chrono::milliseconds d);
  // From now on the fake clock also runs with real time (never behind it from here), so a test
  // that lasts seconds sees change times seconds apart, as a real cloud writes them.
  void RunClock();
  // The n-th manifest request from now (1 = the next) is answered by `s` instead.
  void FailRequest(int n, Script s);

  // ---- kiosk map and pictures ----
  void SetMap(std::optional<std::string> raw_data);  // nullopt: the route answers 404
  struct Picture {
    int status = 200;
    std::string content_type;
    std::string bytes;
  };
  // Served at /pictures/<name> and /api/v1/public/media/<name>.
  void SetPicture(const std::string& name, Picture p);
  std::string PictureURL(const std::string& name) const;  // absolute URL on the fake

  // The time text of `t` microseconds after the epoch, as the fake writes cursors.
  static std::string TimeText(int64_t micros);

 private:
  struct Key {
    int64_t at;  // change time, microseconds since the epoch
    std::string id;
    auto operator<=>(const Key&) const = default;
  };
  struct Row {
    int number = 0;    // generated participant number (0: given in full)
    int version = 1;
    std::string json;  // the row given in full; empty for generated rows
    bool checked_in = false;  // generated rows only
  };

  // The members of a generated participant that differ between the two modes.
  struct Looks {
    std::string id, document, email, phone;
  };
  static Looks LooksOf(int n, uint64_t seed);

  Reply ServeManifest(const Request& r);
  std::string RowJSON(const Row& row, const std::string& id) const;
  int64_t Tick();  // guarded by mu_: the time of the next change
  int64_t Now();   // guarded by mu_: the clock, caught up with real time when it runs
  void Upsert(const std::string& id, Row row, std::optional<int64_t> at = std::nullopt);  // mu_ held

  FakeCloud& cloud_;
  const std::string event_id_;
  mutable std::mutex mu_;
  int64_t now_;                                            // guarded by mu_
  std::optional<std::pair<std::chrono::steady_clock::time_point, int64_t>> running_;  // guarded by mu_
  std::map<Key, Row> rows_;                                // guarded by mu_
  std::unordered_map<std::string, int64_t> at_;            // guarded by mu_: id -> change time
  std::vector<std::pair<int64_t, std::string>> deleted_;   // guarded by mu_
  std::string event_name_ = "Evento de Teste";             // guarded by mu_
  std::string event_location_ = "Centro de Convenções";    // guarded by mu_
  std::string kiosk_config_;                               // guarded by mu_
  std::string zpl_template_;                               // guarded by mu_
  nlohmann::json templates_ = nlohmann::json::array();     // guarded by mu_
  bool full_resync_ = false;                               // guarded by mu_
  bool endless_ = false;                                   // guarded by mu_
  uint64_t seed_ = 0;                                      // guarded by mu_: 0 = sequential looks
  int manifest_requests_ = 0;                              // guarded by mu_
  int64_t rows_served_ = 0;                                // guarded by mu_
  std::map<int, Script> failures_;                         // guarded by mu_: request number -> script
  std::optional<std::string> map_;                         // guarded by mu_
  std::map<std::string, Picture> pictures_;                // guarded by mu_
};

}  // namespace fake
