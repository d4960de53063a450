/*
 * Tests for the error values: the text and kind that each classifying constructor produces with
 * and without a cause, how far Unwrap and Is reach down a chain, and what LogFatal writes before
 * it exits. The LogFatal cases run as death tests, since the call never returns.
 */
#include "error.h"

#include <gtest/gtest.h>

TEST(ErrorKinds, MessagesWithAndWithoutCause) {
  ErrorValue cause("boom");
  struct Case {
    ErrorValue error;
    std::string text;
    ErrorKind kind;
  } cases[] = {
      {NewInvalidConfigError("Could not find a location server identifier: 'xyz'"),
       "invalid config: Could not find a location server identifier: 'xyz'",
       ErrorKind::InvalidConfig},
      {NewAPIFailureError("Failed to get settings", std::nullopt),
       "API failure: Failed to get settings", ErrorKind::APIFailure},
      {NewAPIFailureError("Failed to get settings", cause),
       "API failure: Failed to get settings: boom", ErrorKind::APIFailure},
      {NewWireGuardError("Failed to write WireGuard config", std::nullopt),
       "WireGuard operation failed: Failed to write WireGuard config",
       ErrorKind::WireGuardOperation},
      {NewWireGuardError("Failed to write WireGuard config", cause),
       "WireGuard operation failed: Failed to write WireGuard config: boom",
       ErrorKind::WireGuardOperation},
      {NewCommandError("Failed to bring up WireGuard interface", std::nullopt),
       "command execution failed: Failed to bring up WireGuard interface",
       ErrorKind::CommandExecution},
      {NewCommandError("Failed to bring up WireGuard interface", ErrorValue("exit status 1")),
       "command execution failed: Failed to bring up WireGuard interface: exit status 1",
       ErrorKind::CommandExecution},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.Error(), c.text);
    EXPECT_EQ(c.error.Kind(), c.kind);
  }
}

TEST(ErrorKinds, CauseChainIsKept) {
  ErrorValue root("connection refused");
  ErrorValue wrapped = ErrorValue::Wrap("failed to read response body", root);
  ErrorValue kind = NewWireGuardError("Failed to read connection details from x", wrapped);

  // The chain has three levels: the kind error, the Wrap it was given, and the plain root, whose
  // Unwrap ends the chain with nullptr.
  ASSERT_NE(kind.Unwrap(), nullptr);
  EXPECT_EQ(kind.Unwrap()->Error(), "failed to read response body: connection refused");
  ASSERT_NE(kind.Unwrap()->Unwrap(), nullptr);
  EXPECT_EQ(kind.Unwrap()->Unwrap()->Error(), "connection refused");
  EXPECT_EQ(kind.Unwrap()->Unwrap()->Unwrap(), nullptr);
  EXPECT_EQ(NewInvalidConfigError("x").Unwrap(), nullptr);
  EXPECT_EQ(NewAPIFailureError("x", std::nullopt).Unwrap(), nullptr);

  // Is looks only downward: the wrapped plain error has no WireGuard kind below it, while an
  // APIFailure whose cause is the WireGuard error still matches WireGuardOperation through that
  // cause.
  EXPECT_TRUE(kind.Is(ErrorKind::WireGuardOperation));
  EXPECT_FALSE(wrapped.Is(ErrorKind::WireGuardOperation));
  EXPECT_TRUE(NewAPIFailureError("x", kind).Is(ErrorKind::WireGuardOperation));
}

TEST(ErrorKinds, MultiLineCauseIsInsertedUnchanged) {
  // Wrap adds no indentation or other reformatting to a cause that spans several lines.
  ErrorValue cause("decoding failed due to the following error(s):\n\n'a' x\n'b' y");
  EXPECT_EQ(ErrorValue::Wrap("could not unmarshal config", cause).Error(),
            "could not unmarshal config: decoding failed due to the following error(s):\n\n'a' "
            "x\n'b' y");
}

TEST(LogFatal, WritesTheEntryThenTheHintAndExits) {
  ErrorValue error =
      NewCommandError("Failed to bring up WireGuard interface", ErrorValue("exit status 127"))
          .WithHint("Hint: install it.\n");
  EXPECT_EQ(error.Error(),
            "command execution failed: Failed to bring up WireGuard interface: exit status 127");
  // The pattern expects the log's date and time prefix, then the context and message on one line,
  // then the hint exactly as given, with its own newline included.
  EXPECT_EXIT(LogFatal(error, "Action execution failed"), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} Action execution failed: command execution "
              "failed: Failed to bring up WireGuard interface: exit status 127\nHint: install "
              "it\\.\n$");
  // An empty context leaves no ": " before the message; the twenty characters cover the
  // nineteen-character timestamp and its following space.
  EXPECT_EXIT(LogFatal(ErrorValue("boom"), ""), testing::ExitedWithCode(1), "^[0-9/: ]{20}boom\n$");
}
