/*
 * Makes random bytes and X25519 key pairs with OpenSSL and writes them out as Base64, or as a
 * hexadecimal identifier. If randomness or a key cannot be obtained, the function throws
 * std::runtime_error instead of returning a partial value.
 */
#include "keys.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <span>
#include <stdexcept>

#include "base64.h"

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Copies a raw X25519 key. Any reported size other than 32 is treated as a failure.
std::string RawKey(EVP_PKEY* key, bool isPrivate) {
  std::string out(32, '\0');
  std::size_t size = out.size();
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  int ok = isPrivate ? EVP_PKEY_get_raw_private_key(key, data, &size)
                     : EVP_PKEY_get_raw_public_key(key, data, &size);
  if (ok != 1 || size != 32) throw std::runtime_error("cannot export an X25519 key");
  return out;
}

}  // namespace

std::string RandomBytes(std::size_t size) {
  std::string out(size, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool IsWireGuardKey(std::string_view text) {
  auto raw = Base64Decode(text);
  return raw && raw->size() == 32;
}

KeyPair GenerateKeyPair() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot generate an X25519 key");
  return {Base64Encode(RawKey(key.get(), true)), Base64Encode(RawKey(key.get(), false))};
}

std::string RandomId() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string bytes = RandomBytes(16);
  std::string out;
  // 16 bytes give 32 hex digits, with a dash before bytes 4, 6, 8 and 10, which forms the
  // 8-4-4-4-12 layout.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}
