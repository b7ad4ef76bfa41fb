/*
 * Implements the self-updater declared in manager.h. CheckInfo asks the cloud's version endpoint
 * and records the answer in status_. Check wraps that answer as an offer and remembers in
 * checkedAt_ which cloud produced each offer's JSON, so Apply can recover the cloud URL for the
 * trust check. ApplyInfo admits one apply at a time. ApplyLocked validates, downloads and verifies
 * the build, and Swap renames it into place, starts the guard and spawns the restart tasks on
 * tasks_. status_ and checkedAt_ are shared across threads under mu_, and RunLoop links tasks_ to
 * its stop token.
 */
#include "updater/manager.h"

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "cloud/cloud_trust.h"
#include "cloud/http_transfer.h"
#include "cloud/node_registry.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wake.h"
#include "installer/entries.h"
#include "installer/kiosk_screen.h"
#include "installer/paths.h"
#include "installer/programs.h"
#include "installer/service_ops.h"
#include "platform/crypto.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/fs_path.h"
#include "platform/local_time.h"
#include "platform/process_id.h"
#include "platform/services.h"
#include "platform/processes.h"
#include "updater/guard.h"
#include "updater/service_restart.h"
#include "updater/version_order.h"

namespace updater {
namespace {

// Local time, RFC 3339 with the fraction trimmed of zeros and the zone offset.
std::string LocalRFC3339(common::Time t) {
  // floor, not a cast, keeps the remainder non-negative even for times before the epoch.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  long nanos = static_cast<long>((t - secs).count());
  auto local = platform::ToLocalTime(static_cast<std::time_t>(secs.time_since_epoch().count()));
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local.tm);
  std::string out = base;
  // Example: a remainder of 120000000 is padded to nine digits, loses its trailing zeros and
  // appends ".12"; a whole second gets no fraction.
  if (nanos > 0) {
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  // Example: an offset of -10800 s gives '-', 3 hours and 0 minutes, printed as "-03:00"; a zero
  // offset is written "Z" rather than "+00:00".
  long off = local.utcOffsetSeconds;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
}

// Accepts exactly 64 hex digits in either case; the digest comparison in ApplyLocked also ignores
// case.
bool IsSHA256Hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A string member: missing is "", another type an error.
bool Text(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // A null member counts as missing, and in both cases `out` keeps what it had, which for a fresh
  // UpdateInfo is empty.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

common::Result<UpdateInfo> DecodeInfo(std::string_view body) {
  auto doc = common::ParseJSONOrDiscarded(body);
  if (doc.is_discarded() || !doc.is_object()) return common::Fail("resposta de versão inválida: não é um objeto JSON");
  auto data = doc.find("data");
  if (data == doc.end() || !data->is_object()) return common::Fail("resposta de versão inválida: \"data\" ausente");
  UpdateInfo i;
  // Only the key must be present: a null version still passes and leaves the version empty, while
  // the other text members may be absent.
  if (!data->contains("version")) return common::Fail("resposta de versão inválida: \"version\" ausente");
  // The first listed member that is neither missing, null nor text fails the whole answer, and the
  // message names that member.
  for (auto [key, field] : {std::pair{"version", &i.version}, {"min_version", &i.minVersion},
                            {"download_url", &i.downloadURL}, {"release_notes", &i.releaseNotes}, {"sha256", &i.sha256}}) {
    if (!Text(*data, key, *field)) return common::Fail(fmt::format("resposta de versão inválida: \"{}\" não é texto", key));
  }
  // update_available is optional and stays false when absent or null.
  if (auto ua = data->find("update_available"); ua != data->end() && !ua->is_null()) {
    if (!ua->is_boolean()) return common::Fail("resposta de versão inválida: \"update_available\" não é booleano");
    i.updateAvailable = ua->get<bool>();
  }
  return i;
}

// Why `version` is not applied here: a version that failed its first start on this computer
// waits for a newer one ("" when it may be applied).
std::string Refusal(platform::System& sys, const std::string& version) {
  auto refused = RefusedVersion(sys);
  // Example: with 1.4.46 refused, an offer of 1.4.46 or older gets the reason and 1.4.47 gets "";
  // with nothing refused every version passes.
  if (refused.empty() || IsNewer(refused, version)) return "";
  return fmt::format("a versão {} não funcionou neste totem depois de uma atualização e foi recusada; só uma versão mais "
                     "nova será aplicada",
                     refused);
}

// Strips every trailing slash so the API path appended by CheckInfo does not begin with a doubled
// slash.
std::string TrimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

nlohmann::ordered_json ToJSON(const UpdateStatus& s) {
  nlohmann::ordered_json j;
  j["current_version"] = s.currentVersion;
  j["latest_version"] = s.latestVersion;
  j["update_available"] = s.updateAvailable;
  if (s.lastChecked) j["last_checked"] = LocalRFC3339(*s.lastChecked);
  j["checking"] = s.checking;
  j["applying"] = s.applying;
  if (!s.lastError.empty()) j["last_error"] = s.lastError;
  return j;
}

// Holds the fields Apply reads back from an offer; cloudURL is left out, and the serialized form
// doubles as the key of checkedAt_.
nlohmann::ordered_json ToJSON(const UpdateInfo& i) {
  nlohmann::ordered_json j;
  j["version"] = i.version;
  j["min_version"] = i.minVersion;
  j["update_available"] = i.updateAvailable;
  j["download_url"] = i.downloadURL;
  j["release_notes"] = i.releaseNotes;
  j["sha256"] = i.sha256;
  return j;
}

Manager::Manager(platform::System& sys, std::string version, std::function<std::string()> cloudURL, Timing t, Hooks hooks)
    : sys_(sys), cloudURL_(std::move(cloudURL)), t_(t), hooks_(std::move(hooks)) {
  status_.currentVersion = std::move(version);
  // Each hook left empty gets its default here, so later code calls every hook without checking
  // it.
  if (!hooks_.trusted) hooks_.trusted = [](std::string_view u) { return cloud::MayOfferUpdate(u); };
  if (!hooks_.runningInstalled) {
    // These defaults hold `sys` by reference, so the System must outlive the Manager.
    hooks_.runningInstalled = [&sys] {
      auto self = sys.SelfPath();
      return self && installer::IsInstalledExe(sys, *self);
    };
  }
  if (!hooks_.isKiosk) hooks_.isKiosk = [] { return installer::TotemAutostartSet(); };
  if (!hooks_.restartScreen) hooks_.restartScreen = [&sys] { installer::RestartTotemScreenForUser(sys); };
  if (!hooks_.requestServiceRestart) {
    // The restart delay is captured once, at construction.
    hooks_.requestServiceRestart = [delay = t_.serviceRestart](platform::RestartWay way) {
      return platform::ScmRestartLater(installer::kServiceName, delay, way);
    };
  }
  if (!hooks_.exitProcess) {
    hooks_.exitProcess = [](int code) {
      // Flushes every C stream first, because std::_Exit runs no destructors or atexit handlers.
      std::fflush(nullptr);
      std::_Exit(code);
    };
  }
  if (!hooks_.rename) hooks_.rename = platform::RenameReplacing;
  if (!hooks_.startGuard) {
    // The health URL is copied when the Manager is built; the detached guard gets the version,
    // that URL and this process's id through its environment, and no arguments.
    hooks_.startGuard = [url = hooks_.healthURL](const std::string& image, const std::string& version) -> common::Status {
      platform::DetachedOptions o;
      o.env = {{kGuardVersionEnv, version}, {kGuardHealthEnv, url}, {kGuardPidEnv, std::to_string(platform::CurrentProcessId())}};
      auto pid = platform::SpawnDetached(image, {}, o);
      if (!pid) return common::Fail(pid.error());
      return {};
    };
  }
}

Manager::~Manager() {
  // Stopping first lets a restart or screen task that is asleep return, so Join does not wait out
  // its delay.
  tasks_.RequestStop();
  tasks_.Join();
}

UpdateStatus Manager::Snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

nlohmann::ordered_json Manager::Status() { return ToJSON(Snapshot()); }

void Manager::SetError(const common::Error& e) {
  std::lock_guard<std::mutex> lock(mu_);
  status_.lastError = e.Text();
}

common::Result<std::pair<UpdateInfo, bool>> Manager::CheckInfo(std::stop_token stop) {
  std::string current;
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_.checking = true;
    status_.lastError.clear();
    current = status_.currentVersion;
  }
  // Clears checking and stamps lastChecked on every way out, failures included. It is declared
  // before the final lock, so it is destroyed after that lock is released and can take mu_ again
  // without deadlock.
  struct Done {
    Manager* m;
    ~Done() {
      std::lock_guard<std::mutex> lock(m->mu_);
      m->status_.checking = false;
      m->status_.lastChecked = common::Now();
    }
  } done{this};
  auto base = TrimSlashes(cloudURL_ ? cloudURL_() : "");
  // This failure is returned without being stored in lastError, which was cleared above.
  if (base.empty()) return common::Fail("nuvem ainda não configurada");
  cloud::HttpRequest req;
  // The current version goes into the query as it is, with no escaping.
  req.url = base + "/api/v1/agent/version?current=" + current;
  req.timeout = t_.exchange;
  auto res = cloud::Perform(stop, req);
  if (!res) {
    SetError(res.error());
    return common::Fail(res.error());
  }
  if (res->status != 200) {
    auto e = common::Error(fmt::format("código HTTP {} ao consultar versão", res->status));
    SetError(e);
    return common::Fail(e);
  }
  auto info = DecodeInfo(res->body);
  if (!info) {
    SetError(info.error());
    return common::Fail(info.error());
  }
  info->cloudURL = base;
  // `newer` compares the announced version with this agent's own, not with the latest one seen.
  bool newer = IsNewer(current, info->version);
  std::lock_guard<std::mutex> lock(mu_);
  status_.latestVersion = info->version;
  status_.updateAvailable = newer;
  return std::pair{*info, newer};
}

common::Result<api::UpdateOffer> Manager::Check(std::stop_token stop) {
  auto r = CheckInfo(stop);
  if (!r) return common::Fail(r.error());
  // A refusal reason is computed only for a newer version; an offer that is not newer carries an
  // empty one.
  api::UpdateOffer offer{r->second, ToJSON(r->first), r->second ? Refusal(sys_, r->first.version) : ""};
  std::lock_guard<std::mutex> lock(mu_);
  // The map is emptied whole once it holds more than 16 entries, so an offer checked before a
  // clearing loses its cloud URL.
  if (checkedAt_.size() > 16) checkedAt_.clear();
  // Keyed by the offer's serialized info, so Apply finds the cloud only for JSON that serializes
  // identically to what Check returned.
  checkedAt_[offer.info.dump()] = r->first.cloudURL;
  return offer;
}

common::Status Manager::Apply(std::stop_token stop, const api::UpdateOffer& offer) {
  UpdateInfo info;
  // Info that is not an object, or that is missing from checkedAt_, leaves fields empty, and
  // ApplyLocked then rejects it in one of its checks.
  if (offer.info.is_object()) {
    auto text = [&](const char* k) {
      auto it = offer.info.find(k);
      return it != offer.info.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    info.version = text("version");
    info.downloadURL = text("download_url");
    info.sha256 = text("sha256");
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = checkedAt_.find(offer.info.dump()); it != checkedAt_.end()) info.cloudURL = it->second;
  }
  auto st = ApplyInfo(stop, info);
  if (!st) SetError(st.error());
  return st;
}

common::Status Manager::ApplyInfo(std::stop_token stop, const UpdateInfo& info) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Single flight: a second caller fails at once instead of waiting for the first.
    if (status_.applying) return common::Fail("uma atualização já está sendo aplicada");
    status_.applying = true;
  }
  bool swapped = false;
  auto st = ApplyLocked(stop, info, swapped);
  // After a swap the flag stays until the restart: a second apply would replace the ".old" copy
  // of the program that works.
  if (!swapped) {
    std::lock_guard<std::mutex> lock(mu_);
    status_.applying = false;
  }
  return st;
}

common::Status Manager::ApplyLocked(std::stop_token stop, const UpdateInfo& info, bool& swapped) {
  const std::string exe = installer::InstalledExe(sys_);
  // The checks that need no network come first, so a refused, hashless or untrusted offer never
  // starts a download.
  if (!hooks_.runningInstalled()) return common::Failf("a atualização só se aplica ao programa instalado ({})", exe);
  if (auto refused = Refusal(sys_, info.version); !refused.empty()) return common::Fail(refused);
  if (info.downloadURL.empty()) return common::Fail("endereço de download ausente");
  if (!IsSHA256Hex(info.sha256)) return common::Fail("atualização sem hash SHA256 válido; recusada");
  if (!hooks_.trusted(info.cloudURL)) {
    return common::Failf("atualização recusada: a nuvem {} não é confiável", info.cloudURL.empty() ? "(desconhecida)" : info.cloudURL);
  }
  const std::string dir = platform::DirName(exe);
  std::error_code ec;
  std::filesystem::create_directories(platform::FsPath(dir), ec);
  if (ec) return common::Fail(common::SystemError(ec));
  // The current time's tick count makes the temporary name distinct for each attempt, in the same
  // directory as the program it will replace.
  const std::string tmp = platform::JoinPath(
      dir, fmt::format("quillora-agent-update-{}.tmp", common::Now().time_since_epoch().count()));
  // Declared before the file, so the file is closed first: Windows does not delete an open file.
  struct Remove {
    std::string path;
    // Runs on every way out; after a successful swap the file has already been renamed away, and
    // the failed removal is ignored.
    ~Remove() { (void)platform::RemoveFile(path); }
  } removeTmp{tmp};

  common::Logf("📥 Baixando atualização de {}...", info.downloadURL);
  platform::File out;
  if (auto ec = out.OpenWrite(tmp, platform::IfExists::kTruncate, platform::FileAccess::kProgram)) {
    return common::Fail(common::Error::Wrap(common::SystemError(ec), "não foi possível criar arquivo temporário"));
  }
  platform::Sha256Stream sha;
  int64_t size = 0;
  bool tooBig = false;
  std::error_code writeError;
  cloud::HttpRequest req;
  req.url = info.downloadURL;
  req.timeout = t_.exchange;
  // One byte past the update's own limit tells an oversized build from one that fits.
  req.max_body = static_cast<size_t>(t_.maxBytes) + 1;
  req.on_data = [&](std::string_view chunk) {
    // Checked before writing, so nothing past maxBytes reaches the disk: with the default limit of
    // 268435456 bytes, a body of exactly that size passes and any larger one sets tooBig.
    if (size + static_cast<int64_t>(chunk.size()) > t_.maxBytes) {
      tooBig = true;
      return false;
    }
    // Returning false reports a failed chunk, and tooBig or writeError records the reason for the
    // checks after Perform.
    if (auto ec = out.Write(chunk)) {
      writeError = ec;
      return false;
    }
    sha.Add(chunk);
    size += static_cast<int64_t>(chunk.size());
    return true;
  };
  auto res = cloud::Perform(stop, req);
  // The file is closed before any check. A close error is kept only when no write error came
  // first, so the earlier cause is the one reported.
  if (auto ec = out.Close(); ec && !writeError) writeError = ec;
  if (!res) {
    // A transfer error that had already got an answer is reported as a write failure; any other is
    // reported as a download failure.
    const auto* te = common::As<cloud::TransferError>(res.error());
    if (te != nullptr && te->got_answer) return common::Fail(common::Error::Wrap(res.error(), "falha ao gravar binário"));
    return common::Fail(common::Error::Wrap(res.error(), "falha ao baixar binário"));
  }
  // The HTTP status is judged before write, size and content errors.
  if (res->status != 200) return common::Failf("download retornou status HTTP {}", res->status);
  if (writeError) return common::Fail(common::Error::Wrap(common::SystemError(writeError), "falha ao gravar binário"));
  if (tooBig || res->truncated) {
    return common::Failf("arquivo baixado é grande demais (mais de {} bytes), atualização cancelada", t_.maxBytes);
  }
  if (size < t_.minBytes) return common::Failf("arquivo baixado é muito pequeno ({} bytes), atualização cancelada", size);
  {
    auto magic = platform::ExecutableMagic();
    std::string head;
    // Only the first magic.size() bytes are read; a read error and a mismatch both reject the
    // file.
    if (platform::ReadWholeFile(tmp, head, platform::Links::kFollow, magic.size()) || head != magic) {
      std::string name = magic == "MZ" ? "MZ" : "ELF";
      return common::Fail(common::Error::Wrap(common::Error("cabeçalho " + name + " ausente"),
                                              "arquivo baixado não é um executável válido"));
    }
  }
  // The digest covers exactly the bytes written, hashed chunk by chunk in the callback, and is
  // compared with the announced hash ignoring case.
  auto digest = sha.Finish();
  auto got = common::HexLower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  if (!common::EqualFoldAscii(got, info.sha256)) {
    return common::Failf("hash SHA256 não confere (esperado {}, calculado {})", info.sha256, got);
  }
  // Never a dead kiosk: the new program must start here and name the announced version.
  auto answered = installer::InstalledVersion(tmp, t_.versionProbe);
  // An empty answer never passes, even against an empty announced version.
  if (!SameVersion(answered, info.version) || answered.empty()) {
    return common::Failf("o programa baixado não confirmou a versão {} (respondeu {}); atualização cancelada", info.version,
                         common::Quote(answered));
  }
  common::Logf("📦 Binário v{} verificado com sucesso ({} bytes). Aplicando substituição...", info.version, size);
  // swapped is set only after Swap succeeds, which keeps applying set until the restart.
  if (auto st = Swap(tmp, exe, info.version); !st) return st;
  swapped = true;
  return {};
}

common::Status Manager::Swap(const std::string& tmp, const std::string& exe, const std::string& version) {
  const std::string old = exe + ".old";
  // A stale copy goes first; where it cannot (still running), the rename replaces it.
  (void)platform::RemoveFile(old);
  // If this rename fails nothing has moved yet, and the installed program is untouched.
  if (auto ec = hooks_.rename(exe, old)) {
    return common::Fail(common::Error::Wrap(common::SystemError(ec), "não foi possível renomear executável atual"));
  }
  // The watch over the new program's first start runs from the previous program, which it can put
  // back; started before the second rename, it also repairs a swap cut in between. The ".old"
  // copy stays until the watch has seen the new version answer.
  if (auto st = hooks_.startGuard(old, version); !st) {
    common::Logf("⚠️ Não foi possível vigiar a nova versão; a anterior fica guardada em {}: {}", old, st.error());
  }
  if (auto ec = hooks_.rename(tmp, exe)) {
    (void)platform::RenameReplacing(old, exe);
    return common::Fail(common::Error::Wrap(common::SystemError(ec), "não foi possível posicionar nova versão"));
  }
  if (hooks_.isKiosk()) {
    tasks_.Spawn([this](std::stop_token stop) {
      // Restarts the screen only if no stop came during the screenRestart wait.
      if (common::SleepFor(stop, t_.screenRestart)) hooks_.restartScreen();
    });
  }
  // The first way is asked at once; the task waits for the stop it brings, and asks the next way
  // when it does not come. With no way left the process ends with 2, which the recovery actions
  // take as a failure and start the service again.
  auto restart = std::make_shared<ServiceRestart>(hooks_.requestServiceRestart, t_.restartCheck);
  restart->AskNext();
  tasks_.Spawn([this, restart](std::stop_token stop) {
    // Await gets no restart test, so it returns true only on a stop, which the service's own stop
    // brings; false means every way failed or timed out.
    if (restart->Await(stop)) return;
    // A stop during exitDelay also skips the exit.
    if (common::SleepFor(stop, t_.exitDelay)) hooks_.exitProcess(2);
  });
  return {};
}

void Manager::TryCheckAndApply(std::stop_token stop) {
  auto r = CheckInfo(stop);
  // Nothing is done when the check failed or the cloud's version is not newer than this agent's.
  if (!r || !r->second) return;
  std::string current = Snapshot().currentVersion;
  if (!hooks_.runningInstalled()) return;  // a copy elsewhere only checks
  // Left alone without a word: the refusal was logged when the version was put aside.
  if (!Refusal(sys_, r->first.version).empty()) return;
  common::Logf("🚀 Nova versão do Quillora Totem detectada: v{} (atual: v{}). Iniciando atualização automática...",
               r->first.version, current);
  // ApplyInfo does not store its own error, so it is stored here, as Apply does.
  if (auto st = ApplyInfo(stop, r->first); !st) {
    SetError(st.error());
    common::Logf("⚠️ Falha ao aplicar atualização automática: {}", st.error());
  }
}

void Manager::RunLoop(std::stop_token stop) {
  // Linking first means a stop of the loop also ends the restart tasks of any swap made during it.
  tasks_.LinkTo(stop);
  // A stop during the first wait ends the loop before any check.
  if (!common::SleepFor(stop, t_.firstCheck)) return;
  do {
    TryCheckAndApply(stop);
  } while (common::SleepFor(stop, t_.interval));
}

}  // namespace updater
