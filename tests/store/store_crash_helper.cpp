// A store user that tests kill at random moments. Every line it prints on standard output is
// written only after the operation it reports has returned:
//   store_crash_helper <db> import       a manifest pull of 50 pages of 2000 participants: "page <n>"
//                                        once applied (committed with later pages), "done" once
//                                        every page is committed
//   store_crash_helper <db> checkin <n>  n participants checked in one by one: "chk <participant> <check-in>"
//   store_crash_helper <db> import-checkins  the import, while a kiosk checks page 0's participants in one
//                                        by one from the moment that page is applied: both kinds of lines
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "db/store.h"

namespace {

constexpr int kPages = 50;
constexpr int kPageSize = 2000;

db::ParticipantRecord Participant(int page, int i) {
  db::ParticipantRecord p;
  p.ID = "p-" + std::to_string(page) + "-" + std::to_string(i);
  p.EventID = "ev1";
  p.Name = "Participante " + p.ID;
  p.Document = std::to_string(10000000000LL + page * kPageSize + i);
  p.Category = "page-" + std::to_string(page);
  p.QRCode = "QR-" + p.ID;
  p.Email = p.ID + "@example.com";
  p.Phone = "+55 11 9" + std::to_string(10000000 + page * kPageSize + i);
  return p;
}

void PrintCheckIn(const db::ParticipantRecord& p, const db::CheckInResult& r) {
  std::printf("chk %s %s\n", p.ID.c_str(), r.CheckinID.c_str());
  std::fflush(stdout);
}

// Checks in page 0's participants one by one, once `ready`, until `stop` or the last of them.
void Kiosk(db::LocalStore& s, const std::atomic<bool>& ready, const std::atomic<bool>& stop) {
  db::NewJob badge{"CHECKIN", "tcp://127.0.0.1:9100", "^XA^FDbadge^FS^XZ"};
  for (int i = 0; i < kPageSize && !stop; ++i) {
    while (!ready && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const db::ParticipantRecord p = Participant(0, i);
    if (auto r = s.CheckIn(p, "end-1", &badge)) PrintCheckIn(p, *r);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int Import(db::LocalStore& s, std::atomic<bool>* pageApplied = nullptr) {
  if (!s.BeginPull()) return 1;
  for (int page = 0; page < kPages; ++page) {
    std::vector<db::ParticipantRecord> rows;
    rows.reserve(kPageSize);
    for (int i = 0; i < kPageSize; ++i) rows.push_back(Participant(page, i));
    auto r = s.UpsertPullPage("ev1", rows);
    if (!r || r->Failed != 0) {
      std::fprintf(stderr, "import: %s\n", r ? "rows refused" : r.error().Text().c_str());
      (void)s.FinishPull();
      return 1;
    }
    std::printf("page %d\n", page);
    std::fflush(stdout);
    if (pageApplied != nullptr) *pageApplied = true;
  }
  if (auto st = s.FinishPull(); !st) {
    std::fprintf(stderr, "import: %s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}

int CheckIns(db::LocalStore& s, int n) {
  std::vector<db::ParticipantRecord> rows;
  for (int i = 0; i < n; ++i) rows.push_back(Participant(0, i));
  if (!s.UpsertParticipants("ev1", rows)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  db::NewJob badge{"CHECKIN", "tcp://127.0.0.1:9100", "^XA^FDbadge^FS^XZ"};
  for (const auto& p : rows) {
    auto r = s.CheckIn(p, "end-1", &badge);
    if (!r) return 1;
    PrintCheckIn(p, *r);
  }
  return 0;
}

int ImportWithCheckIns(db::LocalStore& s) {
  std::atomic<bool> ready{false}, stop{false};
  std::thread kiosk([&] { Kiosk(s, ready, stop); });
  const int rc = Import(s, &ready);
  stop = true;
  kiosk.join();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto s = db::InitLocalDB(argv[1]);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().Text().c_str());
    return 1;
  }
  std::string mode = argv[2];
  int rc = 2;
  if (mode == "import") rc = Import(**s);
  if (mode == "checkin" && argc > 3) rc = CheckIns(**s, std::atoi(argv[3]));
  if (mode == "import-checkins") rc = ImportWithCheckIns(**s);
  (*s)->Close();
  return rc;
}
