#pragma once
// The texts the page shows for the codes a technician types.

#include <string>
#include <string_view>

namespace setupui {

// The agent's pairing error as the page shows it.
std::string FriendlyPairError(std::string_view agentError);
// Whether the agent's pairing error is a definitive refusal (a new code is needed).
bool PairRejected(std::string_view agentError);
// Whether the agent refused the pairing because the cloud it found may not receive the kiosk's
// token: the code stays good, but retrying changes nothing until the cloud is named.
bool PairCloudRefused(std::string_view agentError);
// The pairing code with only its ASCII letters and digits, case unchanged.
std::string CleanPairCode(std::string_view code);
// The preview code with only its ASCII letters (upper-cased) and digits.
std::string CleanPreviewCode(std::string_view code);

}  // namespace setupui
