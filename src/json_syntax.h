// A strict check that a body is exactly one well-formed JSON value, with a
// message that says what was wrong and where in the grammar.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Empty when the text is one JSON value (with optional surrounding white
// space); otherwise a message such as "invalid character 'x' looking for
// beginning of value" or "unexpected end of JSON input". Strings must be
// valid UTF-8 and \u escapes must form whole surrogate pairs. Runs in
// constant stack depth whatever the nesting.
std::optional<std::string> CheckJsonSyntax(std::string_view text);
