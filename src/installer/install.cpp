#include "installer/install.h"

#include <filesystem>
#include <thread>
#include <vector>

#include "common/text.h"
#include "installer/data_root.h"
#include "installer/entries.h"
#include "installer/kiosk_screen.h"
#include "installer/legacy.h"
#include "installer/paths.h"
#include "installer/programs.h"
#include "installer/service_ops.h"
#include "platform/desktop.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/path_compare.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

constexpr const char* kHealthURL = "http://127.0.0.1:8080";

// Marks what is left of `dir` for deletion at the next restart, files and inner folders before the
// folders holding them (Windows deletes a folder then only when it is empty), `dir` last.
common::Status MarkForRestart(const std::string& dir) {
  std::vector<std::string> left;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(FsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
    left.push_back(PathText(it->path()));
  }
  common::Status first;
  for (auto it = left.rbegin(); it != left.rend(); ++it) {
    if (auto st = platform::DeleteAtReboot(*it); !st && first) first = st;
  }
  if (auto st = platform::DeleteAtReboot(dir); !st && first) first = st;
  return first;
}

// A private folder beside the install folder (same disk) for a program that must survive the
// removal of the install folder: the source when it is the installed program, and the caller's
// own running image. Removed at the end, or marked for deletion at the next restart.
class Staging {
 public:
  Staging() = default;
  ~Staging() { Finish(); }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  common::Result<std::string> Folder(const std::string& installDir) {
    if (!dir_.empty()) return dir_;
    auto parent = platform::DirName(installDir);
    std::error_code ec;
    fs::create_directories(FsPath(parent), ec);
    auto made = platform::MakePrivateFolder(parent, ".quillora-install-");
    if (!made) return common::Fail(made.error());
    dir_ = *made;
    return dir_;
  }

  void Finish() {
    if (dir_.empty()) return;
    if (!platform::RemoveAllChecked(dir_)) (void)MarkForRestart(dir_);
    dir_.clear();
  }

 private:
  std::string dir_;
};

// Moves the caller's own running image out of `dir` into the staging folder, so that the folder
// can go now and only the staging folder waits for the next restart.
void MoveSelfAside(platform::System& sys, Staging& staging, const std::string& dir) {
  auto self = sys.SelfPath();
  if (!self || !platform::IsInsideFolder(*self, dir)) return;
  if (auto stage = staging.Folder(dir)) (void)platform::RenameReplacing(*self, platform::JoinPath(*stage, "running-program"));
}

struct Run {
  platform::System& sys;
  const Options& opts;
  bool totemUI;
  std::vector<std::string> said;
  // What the operator must read even without the summary: sent with the preparation's outcome.
  std::vector<std::string> notices;
  Staging staging;

  void Emit(const char* step, const char* status, const std::string& detail) const {
    if (opts.report) opts.report(Event{step, status, detail});
  }
  void Say(const std::string& line) { said.push_back(line); }

  common::Status Fail(const char* step, const common::Error& err) const {
    if (opts.report) {
      opts.report(Event{step, "fail", err.Text()});
    } else if (opts.interactive) {
      platform::ShowMessageBox("Quillora Totem — erro na instalação",
                               "Não foi possível concluir a instalação:\n\n" + err.Text() + "\n\nTente de novo ou fale com o suporte.",
                               16);
    }
    return common::Fail(err);
  }

  // Removes the program folder, moving the caller's own running image aside first.
  common::Status RemoveInstallDir() {
    auto dir = InstallDir(sys);
    MoveSelfAside(sys, staging, dir);
    common::Status last;
    for (int attempt = 1; attempt <= opts.timing.removeAttempts; ++attempt) {
      last = platform::RemoveAllChecked(dir);
      if (last) return last;
      StopRunningAgent();
      std::this_thread::sleep_for(opts.timing.removeRetryPause);
    }
    return common::Fail(common::Error::WithCause(
        "não foi possível apagar a versão anterior em " + dir + ": " + last.error().Text() +
            ". Feche programas que usem essa pasta e tente de novo",
        last.error()));
  }

  common::Result<bool> RemovePrevious() {
    auto existed = RemoveService(opts.timing);
    if (!existed) return common::Fail(existed.error());
    if (*existed) Say("Serviço anterior parado e removido.");
    StopRunningAgent();
    std::this_thread::sleep_for(opts.timing.afterStopAgent);
    if (auto st = RemoveInstallDir(); !st) return common::Fail(st.error());
    CleanRunKeys();
    return CleanupLegacy(sys, [this](const std::string& s) { Say(s); }, [this](const std::string& s) { notices.push_back(s); });
  }
};

std::string Bullets(const std::vector<std::string>& lines) { return common::Join(lines, "\n• "); }

}  // namespace

common::Status Install(platform::System& sys, const std::string& sourceIn, const Options& opts) {
  if (!sys.IsElevated()) return common::Fail(ErrNeedsAdmin());
  Run run{sys, opts, opts.totemUI, {}, {}};
  const bool boxes = opts.interactive && !opts.report;
  if (boxes) {
    int yes = platform::ShowMessageBox(
        "Instalador oficial — Quillora Totem",
        "Instalar o Quillora Totem neste computador?\n\n• Roda como serviço do Windows: liga junto com o computador, mesmo "
        "sem ninguém logado, e volta sozinho se parar.\n• Imprime os pedidos feitos no painel (de qualquer notebook ou "
        "celular).\n• Substitui qualquer versão anterior que estiver instalada.",
        68);
    if (yes != platform::kIdYes) return common::Fail(ErrCanceled());
    run.totemUI = platform::ShowMessageBox(
                      "Quillora Totem — tipo de computador",
                      "Este computador é um TOTEM de autoatendimento?\n\n• SIM: a tela do totem abre sozinha toda vez que o "
                      "Windows iniciar.\n• NÃO: o computador só imprime os pedidos feitos no painel, sem abrir nenhuma tela.",
                      68) == platform::kIdYes;
  }
  // The data root is made safe before anything opens it, the install lock's file included.
  auto prepared = PrepareDataRoot(DataRoot(sys));
  if (!prepared) return run.Fail("prepare", prepared.error());
  const std::string setAside = *prepared;
  if (!setAside.empty()) run.Say(setAside);
  InstallLock lock;
  if (auto st = lock.Take(DataRoot(sys), opts.timing.lockWait); !st) return run.Fail("prepare", st.error());

  // The source must be readable before anything is removed.
  std::string source = sourceIn;
  if (platform::File probe; auto opened = probe.OpenRead(source)) {
    return run.Fail("files", common::Error::Wrap(source.empty() ? common::Error("caminho do programa desconhecido")
                                                                : common::SystemError(opened),
                                                 "não foi possível gravar o programa"));
  }
  // Installing from the installed program: a private copy survives the removal of its folder.
  if (IsInstalledExe(sys, source)) {
    auto stage = run.staging.Folder(InstallDir(sys));
    const std::string copy = stage ? platform::JoinPath(*stage, "quillora-agent.exe") : "";
    common::Status copied = stage ? CopyFileRetry(source, copy, opts.timing) : common::Status(std::unexpected(stage.error()));
    if (!copied) return run.Fail("files", common::Error::Wrap(copied.error(), "não foi possível gravar o programa"));
    source = copy;
  }

  run.Emit("prepare", "run", "Procurando uma versão anterior");
  auto state = ServiceState();
  std::error_code ec;
  const auto exe = InstalledExe(sys);
  bool exeExists = fs::exists(FsPath(exe), ec);
  bool found = (state != "não instalado" && state != "indisponível") || exeExists;
  std::string oldVersion = exeExists ? InstalledVersion(exe, opts.timing.versionLimit) : "";
  if (found) {
    std::string text = oldVersion.empty() ? "Encontrei uma versão anterior instalada. Removendo antes de instalar a atual"
                                          : "Encontrei a versão " + oldVersion + " instalada. Removendo antes de instalar a atual";
    run.Emit("prepare", "run", text);
    run.Say(text + ".");
  }
  auto migrated = run.RemovePrevious();
  if (!migrated) return run.Fail("prepare", migrated.error());
  std::string removedText;
  if (found && !oldVersion.empty()) {
    removedText = "Versão " + oldVersion + " removida; o pareamento foi mantido";
  } else if (found || *migrated) {
    removedText = "Versão anterior removida; o pareamento foi mantido";
  } else {
    removedText = "Pronto para instalar";
  }
  if (run.notices.empty()) run.Emit("prepare", "ok", removedText);
  else run.Emit("prepare", "warn", removedText + ". " + common::Join(run.notices, " "));

  run.Emit("files", "run", "Copiando o programa");
  const auto dir = InstallDir(sys);
  // An uninstall before this install may have marked these paths for the next restart.
  for (const auto& p : {exe, dir, DataRoot(sys), DataDir(sys), LogDir(sys)}) (void)platform::KeepAtReboot(p);
  fs::create_directories(FsPath(dir), ec);
  if (ec) return run.Fail("files", common::Error::Wrap(common::SystemError(ec), "não foi possível criar " + dir));
  platform::OpenFolderToReaders(dir);
  if (auto st = CopyFileRetry(source, exe, opts.timing); !st) {
    return run.Fail("files", common::Error::Wrap(st.error(), "não foi possível gravar o programa"));
  }
  if (opts.verifyProgram) {
    if (auto st = opts.verifyProgram(exe); !st) {
      std::error_code rm;
      fs::remove(FsPath(exe), rm);
      return run.Fail("files", st.error());
    }
  }
  run.Say("Programa instalado em " + dir);
  auto version = InstalledVersion(exe, opts.timing.versionLimit);
  run.Emit("files", "ok", "Instalado em " + dir);

  run.Emit("data", "run", "Criando a pasta protegida de dados");
  for (const auto& d : {DataDir(sys), LogDir(sys)}) {
    fs::create_directories(FsPath(d), ec);
    if (ec) return run.Fail("data", common::Error::Wrap(common::SystemError(ec), "não foi possível criar " + d));
    platform::OpenFolderToReaders(d);
  }
  if (auto st = platform::ProtectAdminOnly(DataRoot(sys)); !st) {
    auto err = common::Error::Wrap(st.error(), "não foi possível proteger " + DataRoot(sys));
    run.Say("Aviso: " + err.Text());
    run.Emit("data", "warn", err.Text());
  } else if (!setAside.empty()) {
    run.Emit("data", "warn", setAside);
  } else {
    run.Emit("data", "ok", "Só administradores leem estes dados");
  }

  run.Emit("service", "run", "Criando o serviço do Windows");
  if (auto st = InstallService(ServiceCommandLine(sys), opts.timing); !st) {
    // Why the agent did not come up is in its own log, not in the service manager's state.
    const std::string log = platform::JoinPath(LogDir(sys), "agent.log");
    return run.Fail("service", common::Error::Wrap(
                                   st.error(), "o serviço não entrou em funcionamento (o motivo fica no registro " + log + ")"));
  }
  run.Say("Serviço \"Quillora Totem Agent\" criado e iniciado (inicia com o Windows).");
  run.Emit("service", "ok", "Liga junto com o Windows e volta sozinho se parar");

  run.Emit("shortcuts", "run", "Criando os atalhos");
  WriteUninstallEntry(sys, version);
  CreateShortcut(exe, platform::JoinPath(PublicDesktop(sys), "Quillora Totem.url"));
  CreateShortcut(exe, platform::JoinPath(CommonStartMenu(sys), "Quillora Totem.url"));
  if (SetTotemAutostart(run.totemUI) && run.totemUI) {
    run.Say("Modo totem: a tela do totem abre sozinha quando o Windows iniciar.");
    run.Emit("shortcuts", "ok", "A tela do totem abre sozinha quando o Windows iniciar");
  } else {
    run.Emit("shortcuts", "ok", "Atalho criado na Área de Trabalho");
  }

  run.Emit("start", "run", "Esperando o totem responder");
  bool healthy = WaitHealth(kHealthURL, version, opts.timing);
  if (healthy) run.Emit("start", "ok", "Funcionando");
  else run.Emit("start", "warn", "O serviço foi criado, mas ainda não respondeu");

  if (opts.onResult) opts.onResult(Result{healthy, *migrated, version});

  if (!opts.report) {
    // This process is elevated: the installed service opens the kiosk screen as the signed-in user.
    if (healthy && run.totemUI) RestartTotemScreenForUser(sys);
    if (healthy && !run.totemUI && !*migrated) OpenInBrowser(sys, kHealthURL);
    if (opts.interactive) {
      std::string closing;
      if (!healthy) {
        closing = "\n\nAtenção: o serviço foi criado, mas a tela local ainda não respondeu. Aguarde um instante e abra http://127.0.0.1:8080.";
      } else if (*migrated) {
        closing = "\n\nEste totem já estava pareado e continua ligado ao evento.";
      } else {
        closing = "\n\nPróximo passo: na tela que abriu no navegador, digite o código de pareamento gerado no painel (Totens → Adicionar totem).";
      }
      platform::ShowMessageBox("Quillora Totem — instalação concluída",
                               "Quillora Totem instalado.\n\n• " + Bullets(run.said) + closing, 64);
    }
  }
  return {};
}

common::Status Uninstall(platform::System& sys, bool interactive, const Timing& t) {
  if (!sys.IsElevated()) return common::Fail(ErrNeedsAdmin());
  bool deleteData = false;
  if (interactive) {
    if (platform::ShowMessageBox("Quillora Totem — desinstalar", "Remover o Quillora Totem deste computador?", 68) !=
        platform::kIdYes) {
      return common::Fail(ErrCanceled());
    }
    deleteData = platform::ShowMessageBox(
                     "Quillora Totem — dados do totem",
                     "Apagar também os dados deste totem (pareamento com o evento e fila de impressão)?\n\nSe você pretende "
                     "instalar de novo, escolha NÃO e o totem continua pareado.",
                     52) == platform::kIdYes;
  }
  // An uninstall takes the install lock in the data root too: the root is made safe first.
  if (auto prepared = PrepareDataRoot(DataRoot(sys)); !prepared) return common::Fail(prepared.error());
  InstallLock lock;
  if (auto st = lock.Take(DataRoot(sys), t.lockWait); !st) return common::Fail(st.error());
  if (auto removed = RemoveService(t); !removed) return common::Fail(removed.error());
  StopRunningAgent();
  std::this_thread::sleep_for(t.afterStopAgent);
  CleanRunKeys();
  for (const auto& profile : UserProfiles(sys)) {
    RemoveFromProfile(profile, false);
    // The kiosk page's own browser profile holds what the page stored for this totem.
    if (deleteData) RemoveKioskBrowserProfile(profile);
  }
  RemoveShortcuts(PublicDesktop(sys));
  (void)platform::RemoveAllChecked(CommonStartMenu(sys));
  DeleteUninstallEntry();
  if (deleteData) (void)RemoveDataRoot(DataRoot(sys), lock);
  // Usually the running program is the installed one: it moves aside into a private folder, which
  // alone waits for the next restart, so the program folder goes now. When it cannot (another
  // program still uses a file in it), what is left goes at the next restart; an install made before
  // then drops those marks and keeps its program.
  Staging staging;
  const auto dir = InstallDir(sys);
  MoveSelfAside(sys, staging, dir);
  std::string closing = "O Quillora Totem foi removido deste computador.";
  if (auto removed = platform::RemoveAllChecked(dir); !removed) {
    if (auto marked = MarkForRestart(dir); marked) {
      closing = "O serviço e os atalhos do Quillora Totem saíram deste computador. A pasta " + dir +
                " ainda está em uso e será apagada na próxima vez que o Windows reiniciar.";
    } else {
      closing = "O serviço e os atalhos do Quillora Totem saíram deste computador, mas a pasta " + dir +
                " não pôde ser apagada (" + removed.error().Text() + "). Apague-a depois de reiniciar o Windows.";
    }
  }
  if (interactive) platform::ShowMessageBox("Quillora Totem — desinstalação", closing, 64);
  return {};
}

}  // namespace installer
