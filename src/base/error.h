// The one error convention of the program: every operation that can fail returns a
// Result<T> (or Status), whose error carries the full message the user will read, an
// optional wrapped cause and a kind that callers can test without parsing text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tavik {

enum class ErrorKind {
  kOther,
  kNotExist,    // a file, or a directory on its path, does not exist
  kExist,       // a file that must not exist already does
  kPermission,  // access denied, read-only
  kTimeout,     // a deadline passed
  kCanceled,    // a cancellation context was cancelled
  kHelp,        // the flag parser was asked for help
  kBusy,        // the target is in use as a mount point, so a rename cannot replace it
  kChanged,     // a file changed on disk after it was read
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}
  // An error whose message already contains the cause's text (a "%w" format) and that
  // keeps the cause so that its kind stays recognisable.
  Error(std::string message, Error cause)
      : message_(std::move(message)),
        kind_(ErrorKind::kOther),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  // "phrase: cause", the usual way a step names itself in front of its cause.
  static Error Wrap(std::string_view phrase, Error cause) {
    std::string message;
    message.reserve(phrase.size() + 2 + cause.message().size());
    message += phrase;
    message += ": ";
    message += cause.message();
    return Error(std::move(message), std::move(cause));
  }

  const std::string& message() const { return message_; }
  // The kind of this error itself; kOther for a wrapper.
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  // True when this error or any error it wraps has the kind.
  bool Is(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ == kind) return true;
    }
    return false;
  }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

// std::expected itself may be dropped unseen; this thin class over it may not. It adds
// nothing else: every constructor and member of std::expected is used as is.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> FailWrap(std::string_view phrase, Error cause) {
  return std::unexpected<Error>(Error::Wrap(phrase, std::move(cause)));
}

}  // namespace tavik
