// The X25519 step behind WireGuard key pairs, apart so that it can be checked
// against published test vectors.
#pragma once

#include <array>
#include <cstdint>

#include "error.h"

inline constexpr size_t kWireGuardKeyLength = 32;
using WireGuardKeyBytes = std::array<uint8_t, kWireGuardKeyLength>;

// X25519 of the scalar with the base point u = 9 (RFC 7748; the scalar is
// clamped as part of the function).
Result<WireGuardKeyBytes> x25519BasePoint(const WireGuardKeyBytes& scalar);
