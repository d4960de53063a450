/*
 * Builds and reports error values. Constructors fix the full message text at creation, so Error()
 * never has to walk the cause chain. Helpers turn errno values into messages, and LogFatal prints
 * an error with its hint and ends the process.
 */
#include "error.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "logger.h"
#include "signals.h"

// The cause's full text is copied into the new message, and the cause itself is kept behind a
// shared pointer, so copies of the result share one chain.
ErrorValue ErrorValue::Wrap(std::string context, ErrorValue cause) {
  ErrorValue e(context + ": " + cause.Error());
  e.cause_ = std::make_shared<const ErrorValue>(std::move(cause));
  return e;
}

// Walks from this error through each Unwrap until nullptr, so a kind anywhere in the chain counts;
// plain errors carry kNone.
bool ErrorValue::Is(ErrorKind kind) const {
  for (const ErrorValue* e = this; e != nullptr; e = e->Unwrap()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

ErrorValue ErrorValue::WithNote(std::string_view note) const {
  ErrorValue e = *this;
  e.text_.append("\n").append(note);
  return e;
}

ErrorValue ErrorValue::UnexpectedStatus(std::string message, long status) {
  ErrorValue e(std::move(message));
  e.httpStatus_ = status;
  return e;
}

ErrorValue ErrorValue::WithHint(std::string hint) const {
  ErrorValue e = *this;
  e.hint_ = std::move(hint);
  return e;
}

ErrorValue NewInvalidConfigError(std::string msg) {
  ErrorValue e("invalid config: " + msg);
  e.kind_ = ErrorKind::InvalidConfig;
  e.msg_ = std::move(msg);
  return e;
}

// msg_ keeps the message without the prefix or the cause, while the text has both. For example, an
// APIFailure with msg x and cause boom reads "API failure: x: boom", and Msg() stays "x".
ErrorValue MakeKind(ErrorKind kind, const char* prefix, std::string msg,
                    std::optional<ErrorValue> cause) {
  std::string text = prefix + msg;
  if (cause) text += ": " + cause->Error();
  ErrorValue e(std::move(text));
  e.kind_ = kind;
  e.msg_ = std::move(msg);
  if (cause) e.cause_ = std::make_shared<const ErrorValue>(std::move(*cause));
  return e;
}

ErrorValue NewAPIFailureError(std::string msg, std::optional<ErrorValue> cause) {
  return MakeKind(ErrorKind::APIFailure, "API failure: ", std::move(msg), std::move(cause));
}

ErrorValue NewWireGuardError(std::string msg, std::optional<ErrorValue> cause) {
  return MakeKind(ErrorKind::WireGuardOperation, "WireGuard operation failed: ", std::move(msg),
                  std::move(cause));
}

ErrorValue NewCommandError(std::string msg, std::optional<ErrorValue> cause) {
  return MakeKind(ErrorKind::CommandExecution, "command execution failed: ", std::move(msg),
                  std::move(cause));
}

std::string SystemErrorText(int err) {
  // strerrordesc_np gives the untranslated description, or null for an unknown number, which then
  // reads "errno <n>".
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : "errno " + std::to_string(err);
  // Only the first letter is lowered, and only when the second is not upper case: "Is a directory"
  // becomes "is a directory", while a text opening with two capitals keeps both.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

ErrorValue PathError(std::string_view op, std::string_view path, int err) {
  return ErrorValue(std::string(op) + " " + std::string(path) + ": " + SystemErrorText(err));
}

void LogFatal(const ErrorValue& error, std::string_view context) {
  std::string text;
  if (!context.empty()) {
    text.append(context).append(": ");
  }
  text += error.Error();
  LogPrint(text);
  if (!error.Hint().empty()) WriteStderr(error.Hint());
  // _exit: nothing else may run after the fatal line, not even static
  // destructors or buffered output of libraries. A run that was asked to
  // stop says so in its status.
  _exit(ExitStatus(1));
}
