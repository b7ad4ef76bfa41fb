// The print spooler over CUPS: queues are CUPS printers, a raw document is a job of format
// application/vnd.cups-raw (sent to the device unchanged), and job states map onto the Windows
// job status bits the callers read.
#include <cups/cups.h>

#include <memory>

#include "platform/spooler.h"

namespace platform {

namespace {

// The connect timeout in milliseconds, passed to httpConnect2.
constexpr int kConnectMsec = 3000;
constexpr double kIOTimeoutSec = 10.0;  // a cupsd that stops answering fails the call, never hangs it

// Reads the message of the last CUPS call on this thread, so it must be built right after the call
// that failed.
common::Error CupsError(std::string_view what) {
  const char* text = cupsLastErrorString();
  return common::Error(fmt::format("{}: {}", what, text != nullptr && *text ? text : "erro do CUPS"));
}

struct HttpClose {
  void operator()(http_t* h) const { httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct IppFree {
  void operator()(ipp_t* r) const { ippDelete(r); }
};
using Ipp = std::unique_ptr<ipp_t, IppFree>;

common::Result<Http> Connect() {
  // Connects to the server that CUPS clients would use, on ippPort(), with the client's encryption
  // setting, in blocking mode.
  http_t* h = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMsec, nullptr);
  if (h == nullptr) return common::Fail(CupsError("servidor de impressão inacessível"));
  // Applies to every later request on this connection. With no callback, a timeout ends the
  // request with an error.
  httpSetTimeout(h, kIOTimeoutSec, nullptr, nullptr);
  return Http(h);
}

// The host part is always localhost. The connection decides which server receives the request, and
// the /printers/<name> path selects the queue.
std::string PrinterURI(std::string_view name) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%.*s",
                   static_cast<int>(name.size()), name.data());
  return uri;
}

// Returns the first value of `attr` under any tag, or "" when the attribute is absent.
std::string Text(ipp_t* r, const char* attr) {
  ipp_attribute_t* a = ippFindAttribute(r, attr, IPP_TAG_ZERO);
  const char* s = a != nullptr ? ippGetString(a, 0, nullptr) : nullptr;
  return s != nullptr ? s : "";
}

// What the printer's state adds to its active jobs.
struct PrinterCondition {
  // True when printer-state is stopped, which means the queue is paused.
  bool stopped = false;
  // kJob* bits derived from printer-state-reasons.
  uint32_t bits = 0;
  std::string message;
};

class CupsQueue : public SpoolerQueue {
 public:
  // Each queue owns its own connection. job_id_ stays 0 until StartDocument creates a job.
  CupsQueue(Http http, std::string name) : http_(std::move(http)), name_(std::move(name)) {}

  ~CupsQueue() override {
    // A job that was created but never ended is cancelled, so a half-sent document does not stay
    // in CUPS.
    if (job_id_ > 0 && !finished_) cupsCancelJob2(http_.get(), name_.c_str(), job_id_, 0);
  }

  // The queue's own attributes; fails when CUPS does not know the queue.
  common::Result<PrinterCondition> Condition() {
    // The request is not wrapped in Ipp because cupsDoRequest frees it.
    ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    std::string uri = PrinterURI(name_);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    static const char* const kAttrs[] = {"printer-state", "printer-state-reasons", "printer-state-message"};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kAttrs);
    Ipp resp(cupsDoRequest(http_.get(), req, "/"));
    // Statuses up to OK_CONFLICTING are successes. Anything higher, such as not-found for an
    // unknown queue, fails the call.
    if (!resp || cupsLastError() > IPP_STATUS_OK_CONFLICTING) return common::Fail(CupsError("fila inacessível"));
    PrinterCondition c;
    c.stopped = ippGetInteger(ippFindAttribute(resp.get(), "printer-state", IPP_TAG_ENUM), 0) == IPP_PSTATE_STOPPED;
    if (ipp_attribute_t* reasons = ippFindAttribute(resp.get(), "printer-state-reasons", IPP_TAG_KEYWORD)) {
      for (int i = 0; i < ippGetCount(reasons); i++) {
        std::string_view r = ippGetString(reasons, i, nullptr);
        // A prefix match also covers suffixed reasons such as "media-empty-error" or
        // "offline-report".
        if (r.starts_with("media-empty") || r.starts_with("media-needed")) c.bits |= kJobPaperOut;
        if (r.starts_with("offline")) c.bits |= kJobOffline;
      }
    }
    c.message = Text(resp.get(), "printer-state-message");
    return c;
  }

  common::Result<std::vector<SpoolJob>> Jobs(int max) override {
    // The queue's condition is fetched first, so this call fails when the queue is gone, and every
    // job gets the queue's pause and paper bits.
    auto cond = Condition();
    if (!cond) return common::Fail(cond.error());
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOBS);
    std::string uri = PrinterURI(name_);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    // "not-completed" leaves out finished, cancelled and aborted jobs.
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    // Without the user's name CUPS hides the names of its jobs, and our documents are found by name.
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", max);
    static const char* const kAttrs[] = {"job-id", "job-name", "job-state", "job-printer-state-message"};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kAttrs);
    Ipp resp(cupsDoRequest(http_.get(), req, "/"));
    if (!resp || cupsLastError() > IPP_STATUS_OK_CONFLICTING) return common::Fail(CupsError("falha ao listar jobs"));
    std::vector<SpoolJob> jobs;
    SpoolJob cur;
    int state = 0;
    // Folds the queue's condition into the job just read. It only acts once a job-id was seen, so
    // an empty response adds nothing.
    auto flush = [&] {
      if (cur.id == 0) return;
      if (state == IPP_JSTATE_HELD) cur.status |= kJobPaused;
      if (state == IPP_JSTATE_STOPPED) cur.status |= kJobError;
      if (cond->stopped) cur.status |= kJobPaused;  // a paused queue holds every job
      cur.status |= cond->bits;
      // For example, a held job on an out-of-paper queue gets 0x1|0x40 = 0x41 and, having no
      // message of its own, takes the printer's message.
      if (cur.status_text.empty() && cur.status != 0) cur.status_text = cond->message;
      jobs.push_back(std::move(cur));
      cur = SpoolJob{};
      // The state is reset so the next job does not inherit it.
      state = 0;
    };
    for (ipp_attribute_t* a = ippFirstAttribute(resp.get()); a != nullptr; a = ippNextAttribute(resp.get())) {
      // Each job's attributes form one group, and groups are divided by nameless separators. The
      // last group has no separator after it, so the loop is followed by one more flush.
      if (ippGetName(a) == nullptr) {  // a separator between two jobs
        flush();
        continue;
      }
      std::string_view n = ippGetName(a);
      if (n == "job-id") cur.id = ippGetInteger(a, 0);
      if (n == "job-name") cur.document = ippGetString(a, 0, nullptr);
      if (n == "job-state") state = ippGetInteger(a, 0);
      if (n == "job-printer-state-message") cur.status_text = ippGetString(a, 0, nullptr);
    }
    flush();
    return jobs;
  }

  common::Status StartDocument(std::string_view name) override {
    std::string title(name);
    // Creates the job with no options, and CUPS returns 0 on failure. The title is copied so it
    // ends in a NUL.
    job_id_ = cupsCreateJob(http_.get(), name_.c_str(), title.c_str(), 0, nullptr);
    if (job_id_ <= 0) return common::Fail(CupsError("falha ao criar o job"));
    // The final 1 marks this as the job's last document. CONTINUE means the server is waiting for
    // the data. If this step fails, the job already exists and the destructor cancels it.
    if (cupsStartDocument(http_.get(), name_.c_str(), job_id_, title.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
      return common::Fail(CupsError("falha ao enviar o documento"));
    }
    return {};
  }

  // A raw CUPS job has no page boundaries, so StartPage and EndPage do nothing.
  common::Status StartPage() override { return {}; }

  common::Result<size_t> Write(std::string_view data) override {
    // The write is all or nothing: it returns the full size or fails, with no partial count.
    if (cupsWriteRequestData(http_.get(), data.data(), data.size()) != HTTP_STATUS_CONTINUE) {
      return common::Fail(CupsError("falha ao transmitir"));
    }
    return data.size();
  }

  common::Status EndPage() override { return {}; }

  common::Status EndDocument() override {
    if (job_id_ <= 0) return common::Fail("nenhum documento iniciado");
    // Set before finishing, so the destructor never cancels a job whose end was already sent, even
    // when the server then refuses it.
    finished_ = true;
    if (cupsFinishDocument(http_.get(), name_.c_str()) > IPP_STATUS_OK_CONFLICTING) {
      return common::Fail(CupsError("o servidor recusou o documento"));
    }
    return {};
  }

 private:
  Http http_;
  std::string name_;
  int job_id_ = 0;
  bool finished_ = false;
};

class CupsSpooler : public Spooler {
 public:
  common::Result<std::vector<std::string>> ListQueues() override {
    // Each listing opens its own connection, and Http closes it on return.
    auto http = Connect();
    if (!http) return common::Fail(http.error());
    ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Ipp resp(cupsDoRequest(http->get(), req, "/"));
    if (!resp) return common::Fail(CupsError("falha ao listar as filas"));
    std::vector<std::string> names;
    // CUPS answers not-found when no printer is installed, and that becomes an empty list instead
    // of an error.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return names;  // no queue installed
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) return common::Fail(CupsError("falha ao listar as filas"));
    for (ipp_attribute_t* a = ippFindAttribute(resp.get(), "printer-name", IPP_TAG_NAME); a != nullptr;
         a = ippFindNextAttribute(resp.get(), "printer-name", IPP_TAG_NAME)) {
      names.emplace_back(ippGetString(a, 0, nullptr));
    }
    return names;
  }

  common::Result<std::unique_ptr<SpoolerQueue>> Open(std::string_view name) override {
    auto http = Connect();
    if (!http) return common::Fail(http.error());
    auto q = std::make_unique<CupsQueue>(std::move(*http), std::string(name));
    // Querying the queue's attributes here makes an unknown name fail at Open rather than at the
    // first document.
    if (auto c = q->Condition(); !c) return common::Fail(c.error());
    return std::unique_ptr<SpoolerQueue>(std::move(q));
  }
};

}  // namespace

Spooler& DefaultSpooler() {
  // The spooler is never destroyed, so it stays usable by other static objects during process
  // exit.
  static CupsSpooler* spooler = new CupsSpooler();  // never destroyed: used until the process ends
  return *spooler;
}

}  // namespace platform
