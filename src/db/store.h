#pragma once
// The local store: the one way into the agent's SQLite file.
//
// `LocalStore` holds one SQLite connection and every operation on the participants, check-ins,
// walk-up registrations, print queue, cloud print orders and configuration tables.
//
// Owner: the agent start-up opens one store with `InitLocalDB`, hands the same pointer to every
// subsystem and closes it last, after every thread that uses it has been joined.
// Thread-safety: every method may be called from any thread. All database work is serialised
// through one mutex around the single connection; a multi-statement operation is one transaction
// held under that mutex to its end. Only SQLite's busy timeout (10 s) bounds a wait for the file
// lock held by another process.
// Lifetime: after `Close` (or destruction) every method returns `ErrClosed` and never touches
// the freed connection.

#include <chrono>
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

namespace db {

class Conn;

// Waits of the store.
struct Timing {
  // How long an operation waits for the file lock held by another connection (the diagnostics
  // mode, a backup tool) before it fails with "database is locked".
  std::chrono::milliseconds busyTimeout{10000};
};

class LocalStore {
 public:
  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // Checkpoints the write-ahead log (TRUNCATE) and closes. A second call does nothing.
  void Close();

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
  // counted in `Failed`; any other failure rolls the whole page back and is returned.
  common::Result<UpsertResult> UpsertParticipants(std::string_view eventID,
                                                  const std::vector<ParticipantRecord>& participants);
  // What a scanned or typed code means; an empty event searches every event. `ErrNotFound`.
  common::Result<ParticipantRecord> ResolveParticipantForEvent(std::string_view eventID, std::string_view code);
  common::Result<ParticipantRecord> ResolveParticipant(std::string_view code);
  // One participant by id; `ErrNotFound`.
  common::Result<ParticipantRecord> GetParticipant(std::string_view id);
  // Removes those participants of the event and their aliases (one transaction); how many went.
  common::Result<int64_t> DeleteParticipants(std::string_view eventID, const std::vector<std::string>& ids);
  // Removes the event's participants not in `keep` that have no upload waiting.
  common::Result<int64_t> PruneParticipantsExcept(std::string_view eventID,
                                                  const std::unordered_set<std::string>& keep);
  common::Result<Stats> GetStats();

  // ---- print jobs ----
  common::Result<PrintJob> EnqueueJob(NewJob job);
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
  // `ErrJobNotFound` or `ErrJobState` when the job's status does not allow it.
  common::Status RetryJob(std::string_view id);
  common::Status CancelJob(std::string_view id);
  common::Result<int64_t> RecoverInterruptedJobs();
  // Deletes DONE and CANCELED jobs last changed more than `age` ago; how many went.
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
  // `AlreadyCheckedInError`; an unknown one `ErrNotFound`.
  common::Result<CheckInResult> CheckIn(const ParticipantRecord& p, std::string_view endpointID, const NewJob* job);
  // `ErrNotFound` or `ErrNotCheckedIn` before changing anything.
  common::Result<PrintJob> Reprint(const ParticipantRecord& p, std::string_view endpointID, NewJob job);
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

 private:
  friend common::Result<std::unique_ptr<LocalStore>> InitLocalDB(const std::string& path, const Timing& timing);
  // Fault tests reach the connection through this (defined only in tests).
  friend struct StoreTestAccess;
  explicit LocalStore(std::unique_ptr<Conn> conn);

  // Runs `f(conn)` under the mutex; `ErrClosed` once closed.
  template <class F>
  auto Run(F&& f) -> decltype(f(std::declval<Conn&>()));

  std::mutex mu_;
  std::unique_ptr<Conn> conn_;  // guarded by mu_; null once closed
  std::mutex kiosk_config_mu_;
};

// Opens or creates the database at `path` (":memory:" gives a private in-memory one), migrates
// it and returns the store. A file that is not a SQLite database, or is damaged, fails with
// "banco local inacessível: <cause>" and is left byte for byte as it was.
common::Result<std::unique_ptr<LocalStore>> InitLocalDB(const std::string& path, const Timing& timing = {});

template <class F>
auto LocalStore::Run(F&& f) -> decltype(f(std::declval<Conn&>())) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!conn_) return common::Fail(ErrClosed);
  return f(*conn_);
}

}  // namespace db
