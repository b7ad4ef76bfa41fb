#pragma once
// Records read from and written to the local store.
//
// Times are UTC. An absent optional time is the "zero time" of the stored data (never set).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/timefmt.h"

namespace db {

using common::Time;

// A participant known offline.
struct ParticipantRecord {
  std::string ID;
  std::string EventID;
  std::string Name;
  std::string Document;
  std::string Email;
  std::string Phone;
  std::string Category;
  std::string QRCode;
  std::string Company;
  std::string JobTitle;
  bool CheckedIn = false;
  std::optional<Time> CheckinAt;  // first check-in time; absent when none
  int64_t ReprintCount = 0;
  std::string CustomFields;       // JSON object text
  std::vector<std::string> Aliases;  // further codes; only written, never read back
};

// Outcome of one manifest page.
struct UpsertResult {
  int64_t Applied = 0;                  // rows written (one that came as stored is not written)
  int64_t Failed = 0;                   // rows the database refused
  std::optional<common::Error> FirstErr;  // error of the first refused row
};

// Store-wide counters, all from one query.
struct Stats {
  int64_t TotalParticipants = 0;
  int64_t TotalCheckedIn = 0;
  int64_t PendingRegistrations = 0;
  int64_t RegistrationErrors = 0;
  int64_t PendingSync = 0;
  int64_t SyncRejected = 0;
  int64_t JobsQueued = 0;
  int64_t JobsPrinting = 0;
  int64_t JobsFailed = 0;
};

// What a caller asks to print.
struct NewJob {
  std::string Kind;     // empty means "RAW"
  std::string Printer;  // printer target text, already resolved
  std::string ZPL;      // printer payload (ZPL II or EPL2)
  // The caller named no printer: the job follows the default printer while it waits.
  bool ForDefault = false;
};

// One row of the print queue.
struct PrintJob {
  std::string ID;
  std::string Kind;
  std::string ParticipantID;
  std::string ParticipantName;  // read only: the participant's current name
  std::string CheckinID;
  std::string Printer;
  std::string ZPL;
  std::string Status;  // QUEUED, PRINTING, DONE, FAILED or CANCELED
  int64_t Attempts = 0;
  std::string LastError;
  std::string Warning;
  Time NextAttemptAt{};
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> PrintedAt;
  bool ForDefault = false;  // queued for the default printer, not for a named one
};

// One print order received from the cloud.
struct RemoteJob {
  std::string RemoteID;
  std::string LocalID;  // the job made for it, empty when refused
  std::string Kind;
  std::string Result;   // empty, DONE or FAILED
  std::string Error;
  bool Reported = false;
  std::optional<Time> ProgressAt;
  Time CreatedAt{};
};

// `AcceptRemoteJob`'s answer: the job made for a new order, none for an order seen before.
struct AcceptedRemoteJob {
  std::optional<PrintJob> Job;
  bool IsNew = false;
};

struct CheckInResult {
  ParticipantRecord Participant;  // as checked in
  std::string CheckinID;
  std::optional<PrintJob> Job;    // the badge job, absent when none was asked for
};

// One pending check-in waiting for upload.
struct PendingCheckin {
  std::string ID;
  std::string EventID;
  std::string ParticipantID;
  std::string EndpointID;
  Time CheckinTime{};
  std::string PrintStatus;  // PENDING, SUCCESS or ERROR
  int64_t ReprintCount = 0;
  int64_t Rev = 0;
};

// The cloud's verdict on one uploaded check-in.
struct SyncAck {
  std::string ID;
  int64_t Rev = 0;
  int Status = 0;  // 1 accepted, 2 rejected
  std::string Error;
};

// One walk-up registration waiting for upload.
struct PendingRegistration {
  std::string ID;
  std::string EventID;
  std::string EndpointID;
  std::string Payload;  // the registration document exactly as stored
};

}  // namespace db
