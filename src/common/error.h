#pragma once
// The one error value of the system.
//
// An Error is a message with an optional cause. Wrapping puts a Portuguese context ahead of the
// cause ("falha ao abrir banco local: <cause>") and keeps the cause reachable, so `Is` finds a
// sentinel through any number of wraps and `As` finds a typed payload. Sentinels are Errors made
// once; they are compared by identity, never by text. Copies are cheap (one shared pointer) and
// an absent error costs nothing: `Result<T>` on success holds only the value.
//
// Thread-safety: an Error is immutable after construction; copies may be used from any thread.

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <string_view>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

namespace common {

class Error {
 public:
  // A new error (or sentinel) with its own text and no cause.
  explicit Error(std::string text);

  // `context: cause`, the cause kept for Is/As.
  static Error Wrap(const Error& cause, std::string_view context);
  // A message written in full by the caller (the cause's text already inside it), cause kept.
  static Error WithCause(std::string text, const Error& cause);
  // An error that carries a typed value, found later with As<T>.
  template <class T>
  static Error Typed(std::string text, T value) {
    Error e(std::move(text));
    auto node = std::make_shared<Node>(*e.node_);
    node->payload = std::make_shared<const T>(std::move(value));
    node->type = &typeid(T);
    e.node_ = std::move(node);
    return e;
  }

  // The whole message, contexts first.
  const std::string& Text() const { return node_->text; }
  // The wrapped cause, or nullptr.
  const Error* Cause() const;

  friend bool Is(const Error& err, const Error& target);
  template <class T>
  friend const T* As(const Error& err);

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<const void> payload;
    const std::type_info* type = nullptr;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// True when `target` (by identity) is `err` or any of its causes.
bool Is(const Error& err, const Error& target);

// The first payload of type T along the chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->node_->type != nullptr && *e->node_->type == typeid(T)) {
      return static_cast<const T*>(e->node_->payload.get());
    }
  }
  return nullptr;
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
inline std::unexpected<Error> FailWrap(const Error& cause, std::string_view context) {
  return std::unexpected<Error>(Error::Wrap(cause, context));
}
template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Error from a C errno value (its system text).
Error ErrnoError(int err);
// Error from a system error code (errno on Linux, GetLastError's on Windows), with its text.
Error SystemError(const std::error_code& ec);

}  // namespace common

template <>
struct fmt::formatter<common::Error> : fmt::formatter<std::string_view> {
  auto format(const common::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
