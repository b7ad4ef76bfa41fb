/*
 * Parses the installer's flags, checks the carried agent and runs one mode: the setup wizard or
 * its preview, the elevated child that installs for the wizard, or the classic install with
 * message boxes. Entry borrows the system and the payload, and installs in each mode go through
 * InstallEmbedded, which extracts the agent and adds a check of the installed copy against the
 * carried hash. Help exits 0 and flag errors exit 2 before any mode starts.
 */
#include "entry.h"

#include <iostream>

#include "common/build_config.h"
#include "common/flags.h"
#include "installer/install.h"
#include "platform/desktop.h"
#include "platform/interrupt.h"
#include "setupui/server.h"

namespace installerapp {

namespace {

constexpr unsigned kBoxFlags = 0x30;  // exclamation icon, one OK button

struct Entry {
  platform::System& sys;
  const Payload& agent;

  // Extracts the agent and installs from it with a copy of the options whose verifyProgram
  // compares the installed file with the carried hash, so installer::Install can refuse a
  // mismatched copy.
  common::Status InstallEmbedded(const installer::Options& opt) const {
    return InstallWithEmbedded(agent, opt, [this](const std::string& program, const installer::Options& o) {
      installer::Options checked = o;
      checked.verifyProgram = [this](const std::string& installed) { return CheckInstalledCopy(agent, installed); };
      return installer::Install(sys, program, checked);
    });
  }

  int Wizard(bool preview) const {
    setupui::Config cfg;
    cfg.version = build::kVersion;
    cfg.preview = preview;
    cfg.install = [this](const installer::Options& o) { return InstallEmbedded(o); };
    cfg.elevate = [](const std::vector<std::string>& args, int64_t owner) { return platform::RelaunchAsAdmin(args, owner); };
    cfg.sys = &sys;
    // Ctrl+C or a termination request ends the wizard the normal way (window, run folder).
    platform::InterruptStop interrupt;
    // The lambda scopes the server and its stop callback: the callback, declared later, is
    // destroyed first, so an interrupt never reaches Stop on a destroyed server.
    auto st = [&]() -> common::Status {
      auto srv = setupui::Server::New(std::move(cfg));
      if (!srv) return common::Fail(srv.error());
      // If an interrupt came before this line, std::stop_callback calls Stop at once.
      std::stop_callback onStop(interrupt.Token(), [s = srv->get()] { s->Stop(); });
      return (*srv)->Run();
    }();
    if (st) return 0;
    platform::ShowMessageBox("Erro no Instalador",
                             "Não foi possível abrir o assistente:\n" + st.error().Text() +
                                 "\n\nUse o instalador com o parâmetro -classic.",
                             kBoxFlags);
    return 1;
  }

  // Without administrator rights the program starts again elevated, once (see the agent's
  // install): a copy so started that still lacks them asks for them and ends.
  int Classic(bool silent, bool totem, bool relaunched, std::vector<std::string> args) const {
    if (sys.IsElevated()) {
      installer::Options o;
      o.interactive = !silent;
      o.totemUI = totem;
      auto st = InstallEmbedded(o);
      // A canceled install counts as success.
      if (st || common::Is(st.error(), installer::ErrCanceled())) return 0;
      return 1;  // the interactive install has shown its own boxes
    }
    // args is a copy; -classic -totem comes back elevated as -classic -totem -relaunched, and that
    // copy, if still unelevated, shows the box below instead of relaunching again.
    args.push_back("-relaunched");
    if (!relaunched && platform::RelaunchAsAdmin(args)) return 0;
    platform::ShowMessageBox("Permissão necessária", "Abra o instalador com 'Executar como administrador'.", kBoxFlags);
    return 1;
  }

  int Child(const common::FlagSet& f) const {
    // Unelevated, the child ends with 1 at once, showing nothing and extracting nothing.
    if (!sys.IsElevated()) return 1;
    auto st = setupui::RunChild(f.Get("report"), f.Get("key"), f.Get("mode"),
                                [this](const installer::Options& o) { return InstallEmbedded(o); }, {},
                                f.Get("attempt"));
    return st ? 0 : 1;
  }
};

}  // namespace

int RunInstaller(const std::vector<std::string>& args, const Payload& agent) {
  common::FlagSet f("QuilloraTotem-Installer");
  f.Switch("silent", "Instala sem janelas de pergunta");
  f.Switch("totem", "Modo totem: abre a tela do totem sozinha quando o Windows iniciar (com -silent)");
  f.Switch("classic", "Instala com as janelas simples do Windows, sem o assistente visual");
  f.Switch("preview", "Mostra o assistente sem instalar nada");
  f.Switch("wizard-child", "uso interno: processo com permissão que instala e informa o assistente");
  f.Text("report", "", "uso interno: endereço do assistente");
  f.Text("key", "", "uso interno: chave do assistente");
  f.Text("mode", "totem", "uso interno: totem ou balcao");
  f.Text("attempt", "0", "uso interno: número da tentativa do assistente");
  f.Switch("relaunched", "uso interno: cópia iniciada para pedir permissão de administrador");
  switch (f.Parse(args)) {
    case common::FlagSet::Outcome::kHelp:
      std::cerr << f.Usage();
      return 0;
    case common::FlagSet::Outcome::kError:
      std::cerr << f.ErrorText() << "\n" << f.Usage();
      return 2;
    case common::FlagSet::Outcome::kOk:
      break;
  }

  Entry e{platform::Default(), agent};
  // Only the preview runs without an intact payload; otherwise one box and status 1, even for
  // -wizard-child.
  if (!f.On("preview") && !PayloadIntact(agent)) {
    platform::ShowMessageBox("Erro no Instalador", "O pacote do agente não foi embutido corretamente.", kBoxFlags);
    return 1;
  }
  // Precedence: preview, then the child, then -silent or -classic; anything else, -totem alone
  // included, opens the wizard.
  if (f.On("preview")) return e.Wizard(true);
  if (f.On("wizard-child")) return e.Child(f);
  if (f.On("silent") || f.On("classic")) return e.Classic(f.On("silent"), f.On("totem"), f.On("relaunched"), args);
  return e.Wizard(false);
}

}  // namespace installerapp
