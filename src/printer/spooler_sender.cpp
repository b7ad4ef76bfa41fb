/*
 * Delivers a job to a print queue in three steps. Resolve maps the target onto an installed queue
 * name. Deliver writes one raw document. Watch polls the queue's job list until the document
 * leaves it or the watch time runs out. When delivery fails only after every byte was written,
 * Send lets the job list decide between a warning and a failure. warned_ persists across calls;
 * the mutex covers only its update.
 */
#include "printer/spooler_sender.h"

#include <chrono>
#include <cstdio>

#include "common/text.h"
#include "common/wake.h"
#include "printer/printer_manager.h"

namespace printer {

namespace {

// A job with any one of these status bits set counts as a problem in both Check and Watch.
constexpr uint32_t kProblemBits = platform::kJobPaused | platform::kJobError | platform::kJobOffline |
                                  platform::kJobPaperOut | platform::kJobBlockedQueue |
                                  platform::kJobUserIntervention;
constexpr int kMaxJobs = 255;

// A null doc scans every job, as Check does; a non-null doc scans only that document's jobs, as
// Watch does. The first flagged match in list order wins.
const platform::SpoolJob* FirstWithProblem(const std::vector<platform::SpoolJob>& jobs, const std::string* doc) {
  for (const auto& j : jobs) {
    if (doc != nullptr && j.document != *doc) continue;
    if ((j.status & kProblemBits) != 0) return &j;
  }
  return nullptr;
}

bool Listed(const std::vector<platform::SpoolJob>& jobs, const std::string& doc) {
  for (const auto& j : jobs)
    if (j.document == doc) return true;
  return false;
}

}  // namespace

SpoolerSender::SpoolerSender(platform::Spooler& spooler, const Timing& timing)
    : spooler_(spooler), timing_(timing.Normalized()) {}

std::string SpoolerSender::Resolve(std::string_view target) {
  // Only the spooler's own queue names: the USB labels of the printer list are no queue names.
  auto names = spooler_.ListQueues();
  if (!names) return std::string(target);
  auto [name, found] = ResolvePrinterName(target, *names);
  if (!found) return std::string(target);
  // A match differing only in case is not announced. For example, "zdesigner zd220" resolves to
  // "ZDesigner ZD220" silently, while "zebra" mapping onto it prints a notice.
  if (common::ToLower(name) != common::ToLower(target)) {
    bool first;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // emplace inserts only a new target, so the notice prints once per target even across
      // threads; the printf runs after the lock is released.
      first = warned_.emplace(std::string(target), true).second;
    }
    if (first) {
      std::printf("[Spooler] %s mapeado para a fila instalada %s\n", common::Quote(target).c_str(),
                  common::Quote(name).c_str());
      std::fflush(stdout);
    }
  }
  return name;
}

CheckResult SpoolerSender::Check(std::stop_token, std::string_view target) {
  std::string name = Resolve(target);
  auto q = spooler_.Open(name);
  if (!q) {
    return {Status{}, NotReadyError(fmt::format("fila de impressão {} indisponível no Windows (instalada? ligada?): {}",
                                                common::Quote(name), q.error().Text()))};
  }
  auto jobs = (*q)->Jobs(kMaxJobs);
  // A failed job listing counts as ready; only an opened queue with a flagged job is not ready.
  if (!jobs) return {};
  if (const auto* j = FirstWithProblem(*jobs, nullptr)) {
    return {Status{}, NotReadyError("fila do Windows com problema: " + j->status_text)};
  }
  return {};
}

common::Result<std::string> SpoolerSender::Send(std::stop_token stop, std::string_view target, std::string_view data) {
  std::string name = Resolve(target);
  auto q = spooler_.Open(name);
  if (!q) {
    return common::Fail(
        NotReadyError(fmt::format("não foi possível abrir a fila {}: {}", common::Quote(name), q.error().Text())));
  }
  // The name carries the wall-clock time in nanoseconds, and Listed and Watch look the job up by
  // this exact name.
  const std::string doc = fmt::format(
      "Quillora Badge {}",
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto delivered = Deliver(**q, doc, data);
  if (delivered) return Watch(stop, **q, doc);
  // Failures before every byte was written are returned unchanged, keeping any not-ready type.
  if (common::As<SpooledAnyway>(delivered.error()) == nullptr) return delivered;
  // Every byte reached the spooler but ending the page or the document failed: the spooler may
  // print the job anyway. It is followed through the spooler's own list; only a job the spooler
  // no longer has is sent again.
  auto fresh = spooler_.Open(name);  // the document's handle may be unusable after the failure
  // If reopening fails, the original handle is used.
  platform::SpoolerQueue& watch = fresh ? **fresh : **q;
  auto jobs = watch.Jobs(kMaxJobs);
  // A listing error counts as still held; only a successful listing without the document turns it
  // into a failure. That failure no longer carries SpooledAnyway, so a caller may send the job
  // again.
  if (jobs && !Listed(*jobs, doc)) {
    return common::Fail(common::Error(delivered.error().Text() + " (o spooler descartou o trabalho)"));
  }
  std::string held = delivered.error().Text() + " (o spooler ficou com o trabalho; não será reenviado)";
  std::string later = Watch(stop, watch, doc);
  // A problem seen while watching is appended after the held notice, joined by "; ".
  return later.empty() ? held : held + "; " + later;
}

common::Result<std::string> SpoolerSender::Deliver(platform::SpoolerQueue& q, const std::string& doc,
                                                   std::string_view data) {
  if (auto s = q.StartDocument(doc); !s) return common::FailWrap(s.error(), "falha ao iniciar documento RAW");
  // A started document is always ended, also after a failure.
  auto fail = [&](common::Error e) -> common::Result<std::string> {
    (void)q.EndDocument();
    return common::Fail(std::move(e));
  };
  if (auto s = q.StartPage(); !s) return fail(common::Error::Wrap(s.error(), "falha ao iniciar página"));
  auto n = q.Write(data);
  if (!n) return fail(common::Error::Wrap(n.error(), "falha ao escrever bytes RAW"));
  // A short write, for example 3 of 6 bytes, fails before EndPage. It is therefore not
  // SpooledAnyway and may be sent again.
  if (*n < data.size()) return fail(common::Error(fmt::format("escrita parcial no spooler: {}/{} bytes", *n, data.size())));
  // From here on the spooler holds every byte and may print them whatever the outcome.
  if (auto s = q.EndPage(); !s) {
    // An EndPage failure still ends the document through fail; both end failures are typed
    // SpooledAnyway.
    return fail(common::Error::Typed(common::Error::Wrap(s.error(), "falha ao finalizar página").Text(), SpooledAnyway{}));
  }
  if (auto s = q.EndDocument(); !s) {
    // No second EndDocument here: the failed call was already the document's end.
    return common::Fail(
        common::Error::Typed(common::Error::Wrap(s.error(), "falha ao finalizar documento").Text(), SpooledAnyway{}));
  }
  return std::string();
}

std::string SpoolerSender::Watch(std::stop_token stop, platform::SpoolerQueue& q, const std::string& doc) {
  // Watch never fails. An interrupted sleep, a listing error, the document leaving the list or the
  // deadline all return an empty warning; only a flagged job of this document gives text.
  const auto until = std::chrono::steady_clock::now() + timing_.spool_watch;
  while (std::chrono::steady_clock::now() < until) {
    if (!common::SleepFor(stop, timing_.spool_watch_every)) return "";
    auto jobs = q.Jobs(kMaxJobs);
    if (!jobs) return "";
    if (!Listed(*jobs, doc)) return "";
    if (const auto* j = FirstWithProblem(*jobs, &doc)) return "spooler reportou: " + j->status_text;
  }
  return "";
}

}  // namespace printer
