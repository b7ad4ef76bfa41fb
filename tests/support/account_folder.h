#pragma once
// A folder of the account running the test, as one of that account's programs without the
// administrators' rights makes it: the owner is the account itself, never the administrators (an
// elevated Windows process would otherwise give what it makes to them).

#include <string>

namespace testsupport {

// Makes the folder `path` (its parent must exist) owned by this process's account; "" when made,
// else why this system cannot show it (on Linux the tests run as root, whose folders are the
// administrators' own).
std::string MakeFolderOfThisAccount(const std::string& path);

}  // namespace testsupport
