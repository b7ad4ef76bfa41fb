#include "db/store.h"

#include <fmt/format.h>

#include <filesystem>

#include "common/log.h"
#include "db/migrate.h"
#include "db/sqlite.h"

namespace db {
namespace {

std::string FileName(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.string();
}

// Reads the schema without writing anything: a file that is not a database, or whose first
// pages are damaged, fails here before the journal mode or the migration could touch it.
common::Status Ping(Conn& c) {
  auto st = c.Prepare("SELECT count(*) FROM sqlite_schema");
  if (!st) return std::unexpected(st.error());
  auto r = st->Step();
  if (!r) return std::unexpected(r.error());
  return {};
}

common::Status ApplyPragmas(Conn& c, const Timing& timing) {
  auto busy = fmt::format("PRAGMA busy_timeout = {};", timing.busyTimeout.count());
  if (auto s = c.Script(busy.c_str()); !s) return s;
  if (auto s = Ping(c); !s) return s;
  {
    auto st = c.Prepare("PRAGMA journal_mode = WAL");
    if (!st) return std::unexpected(st.error());
    auto r = st->Step();
    if (!r) return std::unexpected(r.error());
    if (*r && st->Text(0) != "wal")
      common::Logf("[LocalDB] Aviso: modo de journal {} em vez de WAL.", st->Text(0));
  }
  return c.Script("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
}

}  // namespace

common::Result<std::unique_ptr<LocalStore>> InitLocalDB(const std::string& path, const Timing& timing) {
  common::Logf("[LocalDB] Inicializando banco SQLite local: {}", path);
  const bool memory = path == ":memory:";
  auto conn = std::make_unique<Conn>();
  if (auto s = conn->Open(memory ? path : FileName(path)); !s)
    return common::FailWrap(s.error(), "falha ao abrir banco local");
  auto ready = memory ? conn->Script("PRAGMA foreign_keys = ON;") : ApplyPragmas(*conn, timing);
  if (ready) ready = Ping(*conn);
  if (!ready) {
    conn->Close();
    return common::FailWrap(ready.error(), "banco local inacessível");
  }
  if (auto s = Migrate(*conn); !s) {
    conn->Close();
    return common::FailWrap(s.error(), "falha ao migrar schema local");
  }
  common::Logf("[LocalDB] Storage SQLite local montado com sucesso.");
  return std::unique_ptr<LocalStore>(new LocalStore(std::move(conn)));
}

LocalStore::LocalStore(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}

LocalStore::~LocalStore() { Close(); }

void LocalStore::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!conn_) return;
  (void)conn_->Script("PRAGMA wal_checkpoint(TRUNCATE);");
  conn_->Close();
  conn_.reset();
  common::Logf("[LocalDB] Conexão com SQLite local encerrada.");
}

}  // namespace db
