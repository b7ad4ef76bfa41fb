// A store user that tests kill at random moments. Every line it prints on standard output is
// written only after the operation it reports has returned:
//   store_crash_helper <db> import       a manifest pull of 50 pages of 2000 participants: "page <n>"
//                                        once applied (committed with later pages), "done" once
//                                        every page is committed
//   store_crash_helper <db> checkin <n>  n participants checked in one by one: "chk <participant> <check-in>"
#include <cstdio>
#include <cstdlib>
#include <string>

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

int Import(db::LocalStore& s) {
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
    std::printf("chk %s %s\n", p.ID.c_str(), r->CheckinID.c_str());
    std::fflush(stdout);
  }
  return 0;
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
  (*s)->Close();
  return rc;
}
