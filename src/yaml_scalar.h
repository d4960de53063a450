// The content of a YAML scalar, decoded from its text in the source by the
// rules of YAML 1.2: line folding, escapes, chomping. The parser tells where
// a scalar's text starts and ends, but its own decoding gets some valid
// scalars wrong (a run of escaped quotes in single quotes, blanks beside an
// escape before a line break in double quotes, blank lines in block
// scalars), so the content is decoded here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

// `raw` is the scalar's text: a plain scalar as written, a quoted one
// without its quotes. Line breaks may be LF, CR LF or CR.
std::string DecodePlainScalar(std::string_view raw);
std::string DecodeSingleQuoted(std::string_view raw);
// Fails on an escape that YAML does not define.
Result<std::string> DecodeDoubleQuoted(std::string_view raw);

// The header of a literal (|) or folded (>) block scalar.
struct BlockHeader {
  bool folded = false;
  int indentation = 0;  // the indentation indicator, 0 when absent
  char chomping = 0;    // '-' strip, '+' keep, 0 clip
};

// The header at the start of `text` ("|", ">2-", "|+1"): the indicator and
// up to one digit and one chomping sign in either order, which must be
// followed by a blank, a line break or the end.
std::optional<BlockHeader> ParseBlockHeader(std::string_view text);

// `raw` is the block scalar's lines, from the start of the first line after
// the header through its last line; `parent` is the indentation of the
// collection that holds it (-1 at the top of a document); `atEnd` tells
// that the input ends with `raw`, which then ends a last line of text as a
// line break would. Fails on a line indented less than the content that is
// no comment.
Result<std::string> DecodeBlockScalar(std::string_view raw, const BlockHeader& header, int parent,
                                      bool atEnd);
