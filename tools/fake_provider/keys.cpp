#include "keys.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string RawKey(EVP_PKEY* key, bool is_private) {
  std::string out(32, '\0');
  std::size_t size = out.size();
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  int ok = is_private ? EVP_PKEY_get_raw_private_key(key, data, &size)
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
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (alphabet.find(text[i]) == std::string_view::npos) return std::nullopt;
  }
  // EVP_DecodeBlock counts padding as zero bytes; they are cut off here.
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

bool IsWireGuardKey(std::string_view text) {
  std::optional<std::string> raw = Base64Decode(text);
  return raw && raw->size() == 32;
}

KeyPair GenerateKeyPair() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot generate an X25519 key");
  return {Base64Encode(RawKey(key.get(), true)), Base64Encode(RawKey(key.get(), false))};
}

std::string RandomId() {
  static constexpr char hex[] = "0123456789abcdef";
  std::string bytes = RandomBytes(16);
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    auto b = static_cast<unsigned char>(bytes[i]);
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}
