#include "db/sqlite.h"
#include "db/store.h"

namespace db {

common::Result<int64_t> LocalStore::PurgeOldJobs(std::chrono::nanoseconds age) {
  return Run([&](Conn& c) {
    auto cutoff = common::Ts(common::Now() - age);
    return c.Exec("DELETE FROM print_jobs WHERE status IN ('DONE', 'CANCELED') AND updated_at < ?", cutoff);
  });
}

}  // namespace db
