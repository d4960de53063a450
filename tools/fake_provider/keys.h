// Random values and WireGuard keys as the provider hands them out: X25519
// key pairs and preshared keys, all as padded standard Base64.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string RandomBytes(std::size_t size);
// Padded standard Base64 of raw bytes held in a string.
std::string Base64Encode(std::string_view bytes);
// Whether text is the Base64 of exactly 32 bytes.
bool IsWireGuardKey(std::string_view text);

struct KeyPair {
  std::string privateKey;
  std::string publicKey;
};
KeyPair GenerateKeyPair();

// A fresh random identifier in the 8-4-4-4-12 hexadecimal form.
std::string RandomId();
