#pragma once
// Whether the suite runs under wine, for the few tests that need what wine does not offer: they
// skip with the reason there, and run everywhere else.

namespace testsupport {

bool UnderWine();

}  // namespace testsupport
