// Standard Base64 (alphabet A-Z a-z 0-9 + /) with "=" padding: the text form
// of WireGuard keys.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

std::string Base64Encode(std::span<const uint8_t> data);

// Decodes groups of four characters; "=" padding is required, CR and LF are
// skipped anywhere, and nonzero leftover bits before the padding are
// accepted. Fails with "illegal base64 data at input byte N", N being the
// offset in `text` where decoding failed.
Result<std::vector<uint8_t>> Base64Decode(std::string_view text);
