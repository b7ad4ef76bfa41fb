#pragma once
// Links of every kind this system makes, for the tests of what follows them and what does not.

#include <string>
#include <vector>

namespace platform::testlinks {

struct Made {
  std::vector<std::string> links;  // the paths of the links made, each inside `where`
  std::string lacking;             // the kinds this system (or wine) could not make, and why
};

// In the existing folder `where`: every kind of link to the folder `folderTarget` and to the file
// `fileTarget` that this system has (Linux: symbolic links; Windows: a junction and symbolic links).
Made MakeLinks(const std::string& folderTarget, const std::string& fileTarget, const std::string& where);

}  // namespace platform::testlinks
