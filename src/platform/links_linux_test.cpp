/*
 * Makes a symbolic link to the folder and one to the file inside `where`, keeping only the paths
 * of those made; a failure drops that link without filling `lacking`.
 */
#include <filesystem>

#include "platform/links_test.h"
#include "platform/system.h"

namespace platform::testlinks {

Made MakeLinks(const std::string& folderTarget, const std::string& fileTarget, const std::string& where) {
  namespace fs = std::filesystem;
  Made m;
  std::error_code ec;
  const std::string folderLink = JoinPath(where, "folder-link");
  // The error_code overloads do not throw, and each resets `ec` on success, so reusing it is
  // sound.
  fs::create_directory_symlink(folderTarget, folderLink, ec);
  if (!ec) m.links.push_back(folderLink);
  const std::string fileLink = JoinPath(where, "file-link");
  fs::create_symlink(fileTarget, fileLink, ec);
  if (!ec) m.links.push_back(fileLink);
  return m;
}

}  // namespace platform::testlinks
