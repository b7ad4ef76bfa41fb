/*
 * Builds the cloud's error values: an HTTP failure carrying its status and a capped body, and one
 * error that merges several texts while keeping an unauthorized cause findable.
 */
#include "cloud/errors.h"

#include <fmt/format.h>

namespace cloud {

common::Error MakeHTTPError(int status, std::string_view body) {
  HTTPError payload{status, std::string(body.substr(0, kHTTPErrorBodyLimit))};
  std::string text = fmt::format("erro da API central (HTTP {}): {}", status, payload.body);
  return common::Error::Typed(std::move(text), std::move(payload));
}

common::Error JoinErrors(const std::vector<common::Error>& errors) {
  // A single error is returned unchanged, keeping its own payload and cause.
  if (errors.size() == 1) return errors.front();
  std::string text;
  const common::Error* cause = &errors.front();
  bool found = false;
  for (const auto& e : errors) {
    if (!text.empty()) text += '\n';
    text += e.Text();
    if (!found && common::Is(e, ErrUnauthorized)) {
      cause = &e;
      found = true;
    }
  }
  return common::Error::WithCause(std::move(text), *cause);
}

}  // namespace cloud
