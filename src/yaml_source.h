// The bytes of a YAML file as the parser takes them: UTF-8 holding only the
// characters YAML allows. A YAML file may also be UTF-16 or UTF-32, told
// apart by a byte order mark or by the zero bytes of its first character;
// the parser reads only UTF-8, and it would end the file silently at a NUL
// byte or pass invalid UTF-8 through, so the conversion and the check come
// first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

// The text as UTF-8 (a UTF-16 or UTF-32 byte order mark is dropped, a UTF-8
// one kept). Fails with `yaml: line N, column M: <reason>` at the first
// malformed sequence or character outside YAML's printable set (C0 controls
// other than tab, line feed and carriage return, DEL, C1 controls other than
// U+0085, surrogates, U+FFFE and U+FFFF); the character itself is not shown.
Result<std::string> YamlSourceAsUtf8(std::string_view bytes);
