#pragma once
// The steps of code resolution, exposed so tests can read each step's query plan.

#include <string>
#include <string_view>
#include <vector>

namespace db {

struct ResolveStep {
  const char* where;              // condition on offline_participants
  std::vector<std::string> args;  // its arguments, in order
};

// The conditions tried for a trimmed, non-empty code, in order; the first that yields a row decides.
std::vector<ResolveStep> ResolveSteps(std::string_view code);
// The query of one step, with the event filter when `byEvent` (the event id is its last argument).
std::string ResolveStepSQL(const char* where, bool byEvent);

}  // namespace db
