// The Windows print spooler through winspool: EnumPrinters for the queues, OpenPrinter for one of
// them, StartDocPrinter with the "RAW" data type so label commands reach the printer unchanged,
// and EnumJobs for the state of what it holds.

#include <windows.h>
#include <winspool.h>

#include <vector>

#include "platform/spooler.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"

namespace platform {
namespace {

// Must be called right after the failing winspool call. The Windows code becomes the error's code
// and is also shown in the text.
common::Error SpoolError(std::string_view what) {
  DWORD e = GetLastError();
  return CodeError(static_cast<int>(e), std::string(what) + " (erro " + std::to_string(e) + " do spooler)");
}

class WindowsQueue final : public SpoolerQueue {
 public:
  explicit WindowsQueue(HANDLE h) : h_(h) {}
  ~WindowsQueue() override {
    // A page and then a document still open are ended before the handle closes, so a started
    // document is not left open in the spooler.
    if (inPage_) EndPagePrinter(h_);
    if (inDoc_) EndDocPrinter(h_);
    ClosePrinter(h_);
  }

  common::Result<std::vector<SpoolJob>> Jobs(int max) override {
    std::vector<SpoolJob> out;
    // A max of zero or less returns an empty list without asking the spooler.
    if (max <= 0) return out;
    DWORD needed = 0, count = 0;
    // Called with no buffer, this only reports the size needed, so its failure is expected and
    // ignored.
    EnumJobsW(h_, 0, static_cast<DWORD>(max), 1, nullptr, 0, &needed, &count);
    if (needed == 0) return out;  // no jobs
    std::vector<BYTE> buf(needed);
    if (!EnumJobsW(h_, 0, static_cast<DWORD>(max), 1, buf.data(), needed, &needed, &count))
      return common::Fail(SpoolError("não foi possível listar os trabalhos da fila"));
    // The JOB_INFO_1W strings point inside `buf`, so they are converted before `buf` is freed.
    const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
      SpoolJob j;
      j.id = static_cast<int>(jobs[i].JobId);
      if (jobs[i].pDocument != nullptr) j.document = Narrow(jobs[i].pDocument);
      // The Windows status bits pass through unchanged, since the kJob* values match them.
      j.status = jobs[i].Status;
      if (jobs[i].pStatus != nullptr) j.status_text = Narrow(jobs[i].pStatus);
      out.push_back(std::move(j));
    }
    return out;
  }

  common::Status StartDocument(std::string_view name) override {
    std::wstring doc = Widen(name);
    DOC_INFO_1W info{};
    info.pDocName = doc.data();
    info.pOutputFile = nullptr;
    // A writable array is needed because pDatatype is not const.
    wchar_t raw[] = L"RAW";
    info.pDatatype = raw;
    if (StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&info)) == 0)
      return common::Fail(SpoolError("não foi possível iniciar o documento"));
    inDoc_ = true;
    return {};
  }

  common::Status StartPage() override {
    if (!StartPagePrinter(h_)) return common::Fail(SpoolError("não foi possível iniciar a página"));
    inPage_ = true;
    return {};
  }

  common::Result<size_t> Write(std::string_view data) override {
    size_t done = 0;
    while (done < data.size()) {
      // Each call sends at most 1 MiB, which keeps the size within a DWORD. For example, 3 MiB
      // plus 5 bytes goes out as four calls: 1 MiB, 1 MiB, 1 MiB and 5 bytes.
      DWORD chunk = data.size() - done > (1u << 20) ? (1u << 20) : static_cast<DWORD>(data.size() - done);
      DWORD n = 0;
      if (!WritePrinter(h_, const_cast<char*>(data.data() + done), chunk, &n)) {
        // When some bytes were already taken, a failure returns the count so far instead of an
        // error, and the caller compares it with data.size().
        if (done > 0) return done;
        return common::Fail(SpoolError("não foi possível enviar os dados à fila"));
      }
      // If the spooler takes nothing, the loop stops and returns a short count instead of looping
      // forever.
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  common::Status EndPage() override {
    // The flag is cleared before the call, so the destructor never repeats an end that failed.
    inPage_ = false;
    if (!EndPagePrinter(h_)) return common::Fail(SpoolError("não foi possível terminar a página"));
    return {};
  }

  common::Status EndDocument() override {
    inDoc_ = false;
    if (!EndDocPrinter(h_)) return common::Fail(SpoolError("não foi possível terminar o documento"));
    return {};
  }

 private:
  HANDLE h_;
  bool inDoc_ = false;
  bool inPage_ = false;
};

class WindowsSpooler final : public Spooler {
 public:
  common::Result<std::vector<std::string>> ListQueues() override {
    // Lists local queues and connections to shared printers.
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    // This first call, with no buffer, only reports the size that level 4 (names only) needs.
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
    std::vector<std::string> out;
    if (needed == 0) return out;
    std::vector<BYTE> buf(needed);
    if (!EnumPrintersW(flags, nullptr, 4, buf.data(), needed, &needed, &count))
      return common::Fail(SpoolError("não foi possível listar as filas de impressão"));
    const auto* list = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
      // Entries without a name are skipped.
      if (list[i].pPrinterName != nullptr) out.push_back(Narrow(list[i].pPrinterName));
    }
    return out;
  }

  common::Result<std::unique_ptr<SpoolerQueue>> Open(std::string_view name) override {
    std::wstring w = Widen(name);
    HANDLE h = nullptr;
    if (!OpenPrinterW(w.data(), &h, nullptr) || h == nullptr)
      return common::Fail(SpoolError("fila de impressão \"" + std::string(name) + "\" inacessível"));
    return std::unique_ptr<SpoolerQueue>(new WindowsQueue(h));
  }
};

}  // namespace

Spooler& DefaultSpooler() {
  // Never destroyed, like the CUPS spooler, so it lives until the process ends.
  static WindowsSpooler* s = new WindowsSpooler();
  return *s;
}

}  // namespace platform
