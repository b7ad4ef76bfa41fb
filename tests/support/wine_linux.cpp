/*
 * On Linux the suite never runs under wine.
 */
#include "support/wine.h"

namespace testsupport {

bool UnderWine() { return false; }

}  // namespace testsupport
