#include "db/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "common/log.h"
#include "platform/fs_path.h"
#include "db/checkpointer.h"
#include "db/errors.h"
#include "db/migrate.h"
#include "db/readers.h"
#include "db/sqlite.h"
#include "db/writer.h"
#include "platform/file_ops.h"

namespace db {
namespace {

std::string FileName(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(platform::FsPath(path), ec);
  return ec ? path : platform::PathText(abs);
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

// The pragmas of every connection to the file. The journal mode is the file's own and set once,
// by the first connection; a connection that only reads refuses writes; no connection checkpoints
// inside a commit (the store's task does).
common::Status ApplyPragmas(Conn& c, const Timing& timing, bool readOnly) {
  c.SetBusyTimeout(timing.busyTimeout);
  if (auto s = Ping(c); !s) return s;
  if (!readOnly) {
    auto st = c.Prepare("PRAGMA journal_mode = WAL");
    if (!st) return std::unexpected(st.error());
    auto r = st->Step();
    if (!r) return std::unexpected(r.error());
    if (*r && st->Text(0) != "wal")
      common::Logf("[LocalDB] Aviso: modo de journal {} em vez de WAL.", st->Text(0));
  }
  auto pragmas = fmt::format(
      "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; PRAGMA wal_autocheckpoint = 0; "
      "PRAGMA journal_size_limit = {};",
      timing.logKeepBytes);
  if (auto s = c.Script(pragmas.c_str()); !s) return s;
  return readOnly ? c.Script("PRAGMA query_only = 1;") : common::Status{};
}

// Another connection to the file, ready for its job.
common::Result<std::unique_ptr<Conn>> OpenMore(const std::string& file, const Timing& timing, bool readOnly) {
  auto conn = std::make_unique<Conn>();
  if (auto s = conn->Open(file); !s) return std::unexpected(s.error());
  if (auto s = ApplyPragmas(*conn, timing, readOnly); !s) return std::unexpected(s.error());
  return conn;
}

// The log's hard bound in its frames (a page and its header); the default page size when the
// file cannot say.
int HardPages(Conn& c, int64_t bytes) {
  int64_t page = 4096;
  if (auto st = c.Prepare("PRAGMA page_size"); st) {
    if (auto r = st->Step(); r && *r && st->Int(0) > 0) page = st->Int(0);
  }
  return static_cast<int>(std::clamp<int64_t>(bytes / (page + 24), 1, std::numeric_limits<int>::max()));
}

}  // namespace

common::Result<std::unique_ptr<LocalStore>> InitLocalDB(const std::string& path, const Timing& timing) {
  common::Logf("[LocalDB] Inicializando banco SQLite local: {}", path);
  const bool memory = path == ":memory:";
  const std::string file = memory ? path : FileName(path);
  if (!memory) {
    // The file holds the agent key and the cloud token: only its owner may read it. SQLite gives its
    // log and shared-memory files the database file's mode, so those follow; files left by an older
    // run are tightened too.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (auto ec = platform::KeepToOwner(file + suffix, *suffix == '\0'))
        return common::Failf("falha ao abrir banco local: {}: {}", common::QuotePath(file + suffix), ec.message());
    }
  }
  auto conn = std::make_unique<Conn>();
  if (auto s = conn->Open(file); !s) return common::FailWrap(s.error(), "falha ao abrir banco local");
  auto ready = memory ? conn->Script("PRAGMA foreign_keys = ON;") : ApplyPragmas(*conn, timing, false);
  if (ready) ready = Ping(*conn);
  if (!ready) {
    conn->Close();
    return common::FailWrap(ready.error(), "banco local inacessível");
  }
  if (auto s = Migrate(*conn); !s) {
    conn->Close();
    return common::FailWrap(s.error(), "falha ao migrar schema local");
  }
  std::unique_ptr<ReaderPool> readers;
  std::unique_ptr<Checkpointer> checkpointer;
  if (!memory) {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < std::max(1, timing.readers) + 1; ++i) {
      auto more = OpenMore(file, timing, i > 0);
      if (!more) return common::FailWrap(more.error(), "banco local inacessível");
      conns.push_back(std::move(*more));
    }
    checkpointer = std::make_unique<Checkpointer>(std::move(conns[0]), timing.checkpointPages, timing.checkpointIdle);
    conns.erase(conns.begin());
    readers = std::make_unique<ReaderPool>(std::move(conns));
  }
  auto waits = std::make_unique<WaitBound>();
  if (readers) readers->BoundWaits(*waits);
  Checkpointer* ckpt = checkpointer.get();
  constexpr int kNever = std::numeric_limits<int>::max();
  LogBounds bounds{.pages = memory ? kNever : timing.checkpointPages * 4,
                   .pullPages = memory ? kNever : timing.pullCheckpointPages,
                   .hardPages = memory ? kNever : HardPages(*conn, timing.logHardBytes),
                   .wait = timing.logRestartWait,
                   .busyTimeout = timing.busyTimeout};
  const WriterTiming writerWaits{.holdFor = timing.pullCommit, .share = timing.pullShare, .patience = timing.indexPatience};
  auto writer = std::make_unique<Writer>(
      std::move(conn), timing.maxGroup, bounds, writerWaits,
      [ckpt](int pages) {
        if (ckpt != nullptr) ckpt->AfterCommit(pages);
      },
      waits.get());
  common::Logf("[LocalDB] Storage SQLite local montado com sucesso.");
  return std::unique_ptr<LocalStore>(
      new LocalStore(std::move(waits), std::move(writer), std::move(readers), std::move(checkpointer), timing));
}

LocalStore::LocalStore(std::unique_ptr<WaitBound> waits, std::unique_ptr<Writer> writer,
                       std::unique_ptr<ReaderPool> readers, std::unique_ptr<Checkpointer> checkpointer,
                       const Timing& timing)
    : waits_(std::move(waits)),
      writer_(std::move(writer)),
      readers_(std::move(readers)),
      checkpointer_(std::move(checkpointer)),
      pullCacheKiB_(timing.pullCacheKiB),
      cacheKiB_(timing.cacheKiB),
      logKeepBytes_(timing.logKeepBytes),
      pullPartRows_(std::max<size_t>(1, timing.pullPartRows)) {}

LocalStore::~LocalStore() { Close(); }

common::Status LocalStore::SubmitRead(RunFn run, void* ctx) {
  if (!readers_) return SubmitWrite(run, ctx, {});  // an in-memory store
  return readers_->With(run, ctx);
}

common::Status LocalStore::SubmitWrite(RunFn run, void* ctx, WriteContext where, WriteMode mode,
                                       const std::function<common::Status()>* admit) {
  WriteOp op;
  op.run = run;
  op.ctx = ctx;
  op.where = where;
  op.mode = mode;
  op.admit = admit;
  auto s = writer_->Submit(op);
  NoteWrite(s);
  return s;
}

void LocalStore::NoteWrite(const common::Status& s) {
  const bool full = !s && IsStorageFull(s.error());
  // Only an outcome that says something about the disk changes the state: a refusal (already
  // checked in, not found) neither proves nor disproves free space.
  if (!full && !s) return;
  if (full_.load() == full) return;
  std::lock_guard<std::mutex> lock(full_mu_);
  if (full_.exchange(full) == full) return;
  if (full) {
    fullCause_ = s.error().Text();
    common::Logf("[LocalDB] ❌ Sem espaço em disco: o banco local não conseguiu gravar ({}). Libere espaço no disco "
                 "do computador do totem.",
                 fullCause_);
  } else {
    fullCause_.clear();
    common::LogLine("[LocalDB] ✅ O banco local voltou a gravar normalmente.");
  }
}

LocalStore::StorageState LocalStore::Storage() const {
  if (!full_.load()) return {};
  std::lock_guard<std::mutex> lock(full_mu_);
  return StorageState{full_.load(), fullCause_};
}

void LocalStore::EndWaitsAt(std::chrono::steady_clock::time_point at) { waits_->EndAt(at); }

void LocalStore::Close() {
  std::lock_guard<std::mutex> lock(close_mu_);
  if (closed_) return;
  closed_ = true;
  // The writer first: it answers what is already waiting, and its commits may still wake the
  // checkpoint task. The readers finish the reads under way.
  auto conn = writer_->Close();
  if (checkpointer_) checkpointer_->Stop();
  if (readers_) readers_->Close();
  if (conn) {
    (void)conn->Script("PRAGMA wal_checkpoint(TRUNCATE);");
    conn->Close();
  }
  common::Logf("[LocalDB] Conexão com SQLite local encerrada.");
}

}  // namespace db
