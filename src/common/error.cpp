/*
 * Builds and walks Error chains: each Error points to one immutable Node holding its text, an
 * optional shared cause and no payload, and Is follows Cause links comparing Node pointers, so
 * copies match while a new Error with equal text does not.
 */
#include "common/error.h"

#include <system_error>

#include <cstring>

namespace common {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, nullptr, nullptr})) {}

Error Error::Wrap(const Error& cause, std::string_view context) {
  std::string text;
  text.reserve(context.size() + 2 + cause.Text().size());
  // The reserve covers the context, the two-byte ": " separator and the cause text.
  text.append(context).append(": ").append(cause.Text());
  return WithCause(std::move(text), cause);
}

Error Error::WithCause(std::string text, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::make_shared<const Error>(cause), nullptr, nullptr}));
}

const Error* Error::Cause() const { return node_->cause.get(); }

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

Error ErrnoError(int err) { return Error(std::generic_category().message(err)); }

Error SystemError(const std::error_code& ec) { return Error(ec.message()); }

}  // namespace common
