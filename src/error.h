// Error values: a message, an optional kind and a chain of causes, and
// LogFatal, the one place where a failure ends the process.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

enum class ErrorKind {
  kNone,  // a plain error of a lower-level operation
  InvalidConfig,
  APIFailure,
  WireGuardOperation,
  CommandExecution,
};

class ErrorValue {
 public:
  // A plain error with this message and no cause.
  explicit ErrorValue(std::string message) : text_(std::move(message)) {}

  // The "%w" form: "<context>: <cause's message>", with the cause recorded.
  static ErrorValue Wrap(std::string context, ErrorValue cause);

  // The full message text.
  const std::string& Error() const { return text_; }
  // The cause, or nullptr when there is none.
  const ErrorValue* Unwrap() const { return cause_.get(); }
  ErrorKind Kind() const { return kind_; }
  // The message a handler gave an error kind (empty for plain errors).
  const std::string& Msg() const { return msg_; }

  // Whether this error or any of its causes is of the given kind.
  bool Is(ErrorKind kind) const;

  // This error with one more line after its message: what became of
  // something the failure left behind. Kind and cause stay.
  ErrorValue WithNote(std::string_view note) const;

  // The status of an HTTP answer that was not the expected one, or 0.
  long HttpStatus() const { return httpStatus_; }
  static ErrorValue UnexpectedStatus(std::string message, long status);

  // A copy that carries a hint: a whole line, newline included, telling the
  // user what usually fixes this failure. LogFatal writes it after the fatal
  // entry, which stays as it is. An empty hint is none.
  ErrorValue WithHint(std::string hint) const;
  const std::string& Hint() const { return hint_; }

 private:
  friend ErrorValue NewInvalidConfigError(std::string msg);
  friend ErrorValue MakeKind(ErrorKind, const char*, std::string, std::optional<ErrorValue>);

  std::string text_;
  ErrorKind kind_ = ErrorKind::kNone;
  std::string msg_;
  std::shared_ptr<const ErrorValue> cause_;
  long httpStatus_ = 0;

  std::string hint_;
};

template <class T>
using Result = std::expected<T, ErrorValue>;
using Status = std::expected<void, ErrorValue>;

inline std::unexpected<ErrorValue> Fail(std::string message) {
  return std::unexpected(ErrorValue(std::move(message)));
}
inline std::unexpected<ErrorValue> Fail(ErrorValue error) {
  return std::unexpected(std::move(error));
}

// The four kinds with which handlers classify a failure. A cause, when given,
// is appended to the message and returned by Unwrap.
ErrorValue NewInvalidConfigError(std::string msg);
ErrorValue NewAPIFailureError(std::string msg, std::optional<ErrorValue> cause);
ErrorValue NewWireGuardError(std::string msg, std::optional<ErrorValue> cause);
ErrorValue NewCommandError(std::string msg, std::optional<ErrorValue> cause);

// The system's text for an error number, untranslated and starting in lower
// case like the rest of our messages ("no such file or directory"); texts
// that open with an acronym keep it.
std::string SystemErrorText(int err);

// A failed file operation: "<op> <path>: <system text>".
ErrorValue PathError(std::string_view op, std::string_view path, int err);

// Logs "<context>: <message>" (or the message alone for an empty context),
// then the error's hint if it has one, and exits with status 1.
[[noreturn]] void LogFatal(const ErrorValue& error, std::string_view context);
