/*
 * Under root it refuses with the reason, since root's folders belong to the administrators;
 * otherwise a plain mkdir leaves the running account as owner.
 */
#include "support/account_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

std::string MakeFolderOfThisAccount(const std::string& path) {
  if (::geteuid() == 0) return "a conta que roda os testes é o root, dono das pastas dos administradores";
  if (::mkdir(path.c_str(), 0755) != 0) return std::string("mkdir falhou: ") + std::strerror(errno);
  return "";
}

}  // namespace testsupport
