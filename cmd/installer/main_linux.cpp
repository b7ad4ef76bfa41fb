// QuilloraTotem-Installer: installs the agent it carries as a service, through the browser-based
// setup wizard (default), its demonstration (-preview), plain message boxes (-classic, -silent)
// or, for the wizard, as the elevated child (-wizard-child).

#include <string>
#include <vector>

#include "entry.h"

int main(int argc, char** argv) {
  return installerapp::RunInstaller(std::vector<std::string>(argv + 1, argv + argc), installerapp::EmbeddedAgent());
}
