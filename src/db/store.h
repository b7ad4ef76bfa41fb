#pragma once
// The local store: the one way into the agent's SQLite file.
//
// `LocalStore` holds the agent's SQLite connections and every operation on the participants,
// check-ins, walk-up registrations, print queue, cloud print orders and configuration tables.
//
// Owner: the agent start-up opens one store with `InitLocalDB`, hands the same pointer to every
// subsystem and closes it last, after every thread that uses it has been joined.
// Thread-safety: every method may be called from any thread, and blocks until its work is done.
//  - Reads (lookups, lists, counts, configuration reads) run on a small pool of read-only
//    connections (`query_only`), beside the writer: they never wait for a commit and see only
//    committed data, as of the moment each statement starts.
//  - Every operation that writes, including one that reads and then writes, runs on the one
//    writer thread, whole, inside a savepoint of a transaction that the writer shares among the
//    operations waiting at that moment; the method returns only once that transaction's commit
//    is durable (`synchronous = FULL`). One operation's failure rolls back its savepoint only; a
//    failure of the shared BEGIN or COMMIT fails every operation of it, and none of its changes
//    stays. A write whose method returned is seen by every later read.
//  - The write-ahead log is checkpointed by a task of the store, never inside a commit; only a
//    log past its limit (a longer one while a manifest pull runs) makes the writer finish that
//    copy between two commits, once their callers have their answers.
//  - Only the busy timeout (10 s) bounds a wait for the file lock held by another process, until
//    `EndWaitsAt` brings the end of every wait forward, the ones under way too (the agent is
//    stopping).
//  - A write that fails for lack of disk space marks the store full until a later write
//    succeeds (`Storage`); the cause is logged once per such spell.
//  - An in-memory store (":memory:") has no read connections: its reads run on the writer.
// Lifetime: `Close` answers every operation already waiting (committed, or failed), then every
// method returns `ErrClosed` and never touches a freed connection.

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "db/errors.h"
#include "db/records.h"
#include "db/wait_bound.h"
#include "db/write_context.h"

namespace db {

class Conn;
class Writer;
class ReaderPool;
class Checkpointer;

// Waits of the store.
struct Timing {
  // How long an operation waits for the file lock held by another connection (the diagnostics
  // mode, a backup tool) before it fails with "database is locked".
  std::chrono::milliseconds busyTimeout{10000};
  // A background checkpoint runs once the write-ahead log holds this many pages, or once no
  // commit came for `checkpointIdle`. Past four times this size the writer copies the frames the
  // background pass has not reached yet between two of its commits, so the log starts over.
  int checkpointPages = 1000;
  std::chrono::milliseconds checkpointIdle{1000};
  // While a manifest pull runs, the writer copies the log itself only past this many pages
  // (64 MB): the pull's commits rewrite the same index pages, so one late copy serves many.
  int pullCheckpointPages = 16384;
  // A reader that keeps an old snapshot open (another process reading the file) stops every
  // checkpoint at that snapshot. Once the log passes `logHardBytes`, the writer, whenever no
  // caller waits, waits up to `logRestartWait` for such readers so the log starts over. After a
  // restart the log file is cut back to `logKeepBytes`.
  int64_t logHardBytes = int64_t{256} << 20;
  std::chrono::milliseconds logRestartWait{100};
  int64_t logKeepBytes = int64_t{16} << 20;
  // Read-only connections beside the writer.
  int readers = 4;
  // Most operations committed together.
  size_t maxGroup = 256;
  // A manifest pull's pages are committed together once this much time has passed since the
  // first of them was written (earlier when another operation waits).
  std::chrono::milliseconds pullCommit{100};
  // A page reaches the writer in parts of this many rows: an operation that comes meanwhile
  // waits for the part being written, not for the rest of the page, once the pull's rows since
  // its last commit are `pullShare` old (before that, for the parts that follow): a stream of
  // operations does not commit a sliver of a page each.
  size_t pullPartRows = 250;
  std::chrono::milliseconds pullShare{20};
  // An index a first pull went without is built while no other write waits; one that comes
  // stops the build, which starts over when the writer is idle again. Past this long after the
  // pull's end, a build runs to its end even while writes wait.
  std::chrono::milliseconds indexPatience{5000};
  // The writer's page cache while a pull runs, and otherwise (SQLite's default), in KiB.
  int pullCacheKiB = 65536;
  int cacheKiB = 2000;
};

class LocalStore {
 public:
  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // Checkpoints the write-ahead log (TRUNCATE) and closes. A second call does nothing.
  void Close();

  // Every wait for a lock held by another connection or process ends by `at`, the ones under way
  // and Close's checkpoint included: a file held elsewhere cannot stretch the agent's stop.
  void EndWaitsAt(std::chrono::steady_clock::time_point at);

  // Whether the disk holding the file is full: true from a write that failed for lack of space
  // until a later write succeeds, with that failure's cause.
  struct StorageState {
    bool full = false;
    std::string cause;
  };
  StorageState Storage() const;

  // ---- configuration table ----
  // Inserts the key or replaces its value.
  common::Status SaveConfig(std::string_view key, std::string_view value);
  // The value; an absent key gives "" and no error.
  common::Result<std::string> GetConfig(std::string_view key);
  // Saves every entry in one transaction: all of them, or none when one fails.
  common::Status SaveConfigs(const std::vector<std::pair<std::string, std::string>>& entries);
  // SaveConfig whose error is ignored.
  void SetConfig(std::string_view key, std::string_view value);
  // Held by every writer of `kiosk_config` across its read, edit and rewrite.
  std::mutex& KioskConfigMutex() { return kiosk_config_mu_; }

  // ---- participants ----
  // Writes one manifest page in one transaction. A row the database refuses (a constraint) is
  // counted in `Failed`; any other failure rolls the whole page back and is returned. A row that
  // equals the stored one (every field, the check-in the cloud may not undo, its aliases) is not
  // written and not counted in `Applied`.
  common::Result<UpsertResult> UpsertParticipants(std::string_view eventID,
                                                  const std::vector<ParticipantRecord>& participants);
  // What a scanned or typed code means; an empty event searches every event. `ErrNotFound`.
  common::Result<ParticipantRecord> ResolveParticipantForEvent(std::string_view eventID, std::string_view code);
  common::Result<ParticipantRecord> ResolveParticipant(std::string_view code);
  // A manifest pull writes its pages between `BeginPull` and `FinishPull` (one pull at a time;
  // every `BeginPull` is followed by a `FinishPull`, whatever happens in between). A page is
  // applied with the refusals of `UpsertParticipants`, but returns before it is durable: pages
  // are committed several at a time, after `Timing::pullCommit` (whole pages only) or as soon
  // as another operation waits, which waits for the part of a page being written
  // (`Timing::pullPartRows`) and commits the page's rows so far with it. A crash loses at most
  // the rows since the last commit. Once a commit of pages fails, or a page fails half way
  // (which takes the rows not yet committed with it), the later pages fail with its cause, and
  // so does `FinishPull`, which commits the rest: only a pull whose `FinishPull` succeeded has
  // all its pages stored. An operation queued behind a page runs before it. The writer's page
  // cache is pull-sized in between, and a log the writer starts over keeps its file; after the
  // pull (and the indexes below) the memory goes back and the next start cuts the log's file
  // back.
  // Into a table with no participants, `BeginPull` drops the lookup indexes other than the QR
  // code's (look-ups by document, e-mail or phone then read the rows stored so far) and
  // `FinishPull` builds them again, also when the pull failed: once the pull's last pages are
  // committed, each in a transaction of its own, while no other write waits (see
  // `Timing::indexPatience`). It returns once they are built, or as soon as one had to give way
  // to another write: the rest are built in the writer's idle moments, or by `Close`. After a
  // crash, the next opening builds them.
  common::Status BeginPull();
  common::Result<UpsertResult> UpsertPullPage(std::string_view eventID,
                                              const std::vector<ParticipantRecord>& participants);
  common::Status FinishPull();
  // One participant by id; `ErrNotFound`.
  common::Result<ParticipantRecord> GetParticipant(std::string_view id);
  // Removes those participants of the event and their aliases (one transaction); how many went.
  common::Result<int64_t> DeleteParticipants(std::string_view eventID, const std::vector<std::string>& ids);
  // Removes the event's participants not in `keep` that have no upload waiting. The candidates
  // are read beside the writer; a participant stored after that read stays.
  common::Result<int64_t> PruneParticipantsExcept(std::string_view eventID,
                                                  const std::unordered_set<std::string>& keep);
  common::Result<Stats> GetStats();

  // ---- print jobs ----
  // `admit` (when set) is asked inside the transaction, right before the job is written: its
  // failure is returned and nothing is queued. So for `RetryJob` and `Reprint`.
  common::Result<PrintJob> EnqueueJob(NewJob job, const std::function<common::Status()>& admit = {});
  // `ErrJobNotFound` for an unknown id.
  common::Result<PrintJob> GetJob(std::string_view id);
  common::Result<std::optional<PrintJob>> LastJobForParticipant(std::string_view participantID);
  // Newest first; statuses compared upper-cased; limit 1..500, else 100.
  common::Result<std::vector<PrintJob>> ListJobs(const std::vector<std::string>& statuses, int limit);
  common::Result<std::vector<std::string>> QueuedPrinters();
  common::Result<bool> HasDueJob(std::string_view printer, Time now);
  // Earliest next attempt of the printer's QUEUED jobs; none when it has none.
  common::Result<std::optional<Time>> NextDueAt(std::string_view printer);
  // The printer's oldest due QUEUED job, now PRINTING; none when nothing is due.
  common::Result<std::optional<PrintJob>> ClaimNextJob(std::string_view printer, Time now);
  // `ErrNoRows` for an unknown id (nothing changes).
  common::Status MarkJobDone(std::string_view id, std::string_view warning);
  common::Status MarkJobAttemptFailed(std::string_view id, std::string_view message, bool giveUp, Time retryAt);
  common::Status ReleaseJob(std::string_view id, std::string_view reason, Time retryAt);
  common::Status SetQueuedError(std::string_view printer, std::string_view reason);
  // The waiting jobs queued for the default printer move to `printer`, due now with a fresh count
  // of attempts (those were spent at another address); how many moved.
  common::Result<int64_t> FollowDefault(std::string_view printer);
  // `ErrJobNotFound` or `ErrJobState` when the job's status does not allow it.
  common::Status RetryJob(std::string_view id, const std::function<common::Status()>& admit = {});
  common::Status CancelJob(std::string_view id);
  common::Result<int64_t> RecoverInterruptedJobs();
  // Deletes DONE and CANCELED jobs last changed more than `age` ago, except those of cloud orders
  // whose result is not reported yet; how many went.
  common::Result<int64_t> PurgeOldJobs(std::chrono::nanoseconds age);

  // ---- cloud print orders ----
  common::Result<AcceptedRemoteJob> AcceptRemoteJob(std::string_view remoteID, std::string_view participantID,
                                                    NewJob job);
  common::Status RejectRemoteJob(std::string_view remoteID, std::string_view kind, std::string_view message);
  common::Result<std::vector<RemoteJob>> PendingRemoteJobs();
  common::Status SetRemoteResult(std::string_view remoteID, std::string_view result, std::string_view message);
  common::Status MarkRemoteReported(std::string_view remoteID);
  common::Status TouchRemoteProgress(std::string_view remoteID);
  common::Result<int64_t> PurgeRemoteJobs(std::chrono::nanoseconds age);

  // ---- check-ins, reprints, walk-up registrations ----
  // Marks the participant checked in, records the pending check-in and queues `job` (when given)
  // in one transaction. A participant already checked in gives an error carrying
  // `AlreadyCheckedInError`; an unknown one `ErrNotFound`. `admit` (when set) is asked inside the
  // transaction, right before anything is written: its failure is returned and nothing changes.
  common::Result<CheckInResult> CheckIn(const ParticipantRecord& p, std::string_view endpointID, const NewJob* job,
                                        const std::function<common::Status()>& admit = {});
  // `ErrNotFound` or `ErrNotCheckedIn` before changing anything.
  common::Result<PrintJob> Reprint(const ParticipantRecord& p, std::string_view endpointID, NewJob job,
                                   const std::function<common::Status()>& admit = {});
  // Unsynced check-ins of the event (every event when empty), oldest first; limit <= 0 means 100.
  common::Result<std::vector<PendingCheckin>> PendingCheckinsForEvent(std::string_view eventID, int limit);
  // Applies the cloud's verdicts; a verdict for a revision that moved on is not applied.
  common::Status ApplySyncAcks(const std::vector<SyncAck>& acks);
  common::Result<int64_t> ResetRejectedCheckins();
  common::Status CreateRegistration(const ParticipantRecord& p, std::string_view endpointID,
                                    std::string_view payload);
  common::Result<std::vector<PendingRegistration>> PendingRegistrations(std::string_view eventID,
                                                                        std::string_view endpointID, int limit);
  common::Status RegistrationError(std::string_view id, std::string_view message);
  // Moves the temporary participant to the cloud's id everywhere; `ErrInvalidAck`.
  common::Status ConfirmRegistration(std::string_view tempID, const ParticipantRecord& p);
  common::Result<bool> RegistrationExists(std::string_view eventID, std::string_view email,
                                          std::string_view document);
  // The participant that the event's walk-up registration `clientID` made: the temporary one, or
  // the cloud's once it confirmed (reached through the temporary QR code, which stays an alias).
  // nullopt when the event has no registration of that id; `ErrNotFound` when it has one whose
  // participant is gone.
  common::Result<std::optional<ParticipantRecord>> RegistrationParticipant(std::string_view eventID,
                                                                           std::string_view clientID);

 private:
  friend common::Result<std::unique_ptr<LocalStore>> InitLocalDB(const std::string& path, const Timing& timing);
  // Fault tests reach the connection through this (defined only in tests).
  friend struct StoreTestAccess;
  LocalStore(std::unique_ptr<WaitBound> waits, std::unique_ptr<Writer> writer, std::unique_ptr<ReaderPool> readers,
             std::unique_ptr<Checkpointer> checkpointer, const Timing& timing);

  // Runs `f(conn)` on a read connection; `ErrClosed` once closed.
  template <class F>
  auto Read(F&& f) -> decltype(f(std::declval<Conn&>()));
  // Runs `f(conn)` on the writer and returns once its change is durable (or failed);
  // `ErrClosed` once closed.
  template <class F>
  auto Write(F&& f, WriteContext where = {}, WriteMode mode = WriteMode::kNormal,
             const std::function<common::Status()>* admit = nullptr) -> decltype(f(std::declval<Conn&>()));

  using RunFn = common::Status (*)(void* ctx, Conn& c);
  template <class F>
  static common::Status Call(void* ctx, Conn& c) {
    return (*static_cast<F*>(ctx))(c);
  }
  common::Status SubmitRead(RunFn run, void* ctx);
  common::Status SubmitWrite(RunFn run, void* ctx, WriteContext where, WriteMode mode = WriteMode::kNormal,
                             const std::function<common::Status()>* admit = nullptr);
  // Notes a write's outcome for `Storage`.
  void NoteWrite(const common::Status& s);

  std::mutex close_mu_;
  bool closed_ = false;  // guarded by close_mu_
  std::unique_ptr<WaitBound> waits_;  // before the connections' owners: it outlives them
  std::atomic<bool> full_{false};
  mutable std::mutex full_mu_;
  std::string fullCause_;  // guarded by full_mu_
  std::unique_ptr<Writer> writer_;
  std::unique_ptr<ReaderPool> readers_;  // null for an in-memory store
  std::unique_ptr<Checkpointer> checkpointer_;  // null for an in-memory store
  std::mutex kiosk_config_mu_;
  std::atomic<bool> pullDroppedIndexes_{false};  // set by BeginPull, taken by FinishPull
  const int pullCacheKiB_, cacheKiB_;
  const int64_t logKeepBytes_;
  const size_t pullPartRows_;
};

// Opens or creates the database at `path` (":memory:" gives a private in-memory one), migrates
// it and returns the store. A file that is not a SQLite database, or is damaged, fails with
// "banco local inacessível: <cause>" and is left byte for byte as it was.
common::Result<std::unique_ptr<LocalStore>> InitLocalDB(const std::string& path, const Timing& timing = {});

template <class F>
auto LocalStore::Read(F&& f) -> decltype(f(std::declval<Conn&>())) {
  using R = decltype(f(std::declval<Conn&>()));
  std::optional<R> out;
  auto run = [&](Conn& c) -> common::Status {
    out.emplace(f(c));
    return {};
  };
  if (auto s = SubmitRead(&Call<decltype(run)>, &run); !s) return std::unexpected(s.error());
  return std::move(*out);
}

template <class F>
auto LocalStore::Write(F&& f, WriteContext where, WriteMode mode, const std::function<common::Status()>* admit)
    -> decltype(f(std::declval<Conn&>())) {
  using R = decltype(f(std::declval<Conn&>()));
  std::optional<R> out;
  auto run = [&](Conn& c) -> common::Status {
    out.emplace(f(c));
    if (*out) return {};
    return std::unexpected(out->error());
  };
  if (auto s = SubmitWrite(&Call<decltype(run)>, &run, where, mode, admit); !s) return std::unexpected(s.error());
  return std::move(*out);
}

}  // namespace db
