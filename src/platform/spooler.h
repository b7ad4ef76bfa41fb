#pragma once
// The system's print spooler: the installed print queues, raw documents sent to one of them, and
// the jobs it holds. On Windows this is the print spooler (EnumPrinters, OpenPrinter, the
// StartDoc/WritePrinter calls, EnumJobs); here it is CUPS.
//
// The steps of a document are separate calls so the caller can name the one that failed and
// always end a started document.
//
// Thread-safety: a `Spooler` may be used from any thread; a `SpoolerQueue` by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace platform {

// Job status bits, with the values the Windows spooler uses.
inline constexpr uint32_t kJobPaused = 0x1;
inline constexpr uint32_t kJobError = 0x2;
inline constexpr uint32_t kJobOffline = 0x20;
inline constexpr uint32_t kJobPaperOut = 0x40;
inline constexpr uint32_t kJobBlockedQueue = 0x200;
inline constexpr uint32_t kJobUserIntervention = 0x400;

// One job in a print queue.
struct SpoolJob {
  int id = 0;
  std::string document;     // the document name given when it was started
  uint32_t status = 0;      // kJob* bits
  std::string status_text;  // what the spooler says about it; may be empty
};

// An open print queue (a printer handle). Closed by the destructor.
class SpoolerQueue {
 public:
  virtual ~SpoolerQueue() = default;
  // Up to `max` jobs of the queue, oldest first.
  virtual common::Result<std::vector<SpoolJob>> Jobs(int max) = 0;
  // Starts a raw document (data type "RAW": the bytes reach the printer unchanged).
  virtual common::Status StartDocument(std::string_view name) = 0;
  virtual common::Status StartPage() = 0;
  // Writes bytes of the started document; the count the spooler took.
  virtual common::Result<size_t> Write(std::string_view data) = 0;
  virtual common::Status EndPage() = 0;
  // Ends the started document; the spooler then prints it.
  virtual common::Status EndDocument() = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  // Names of the installed print queues, in the spooler's order.
  virtual common::Result<std::vector<std::string>> ListQueues() = 0;
  // Opens a queue by its exact name.
  virtual common::Result<std::unique_ptr<SpoolerQueue>> Open(std::string_view name) = 0;
};

// The spooler of this machine; lives for the whole process. Here: the CUPS server that CUPS
// clients use (CUPS_SERVER, client.conf, else the local default).
Spooler& DefaultSpooler();

}  // namespace platform
