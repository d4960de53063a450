// Key generation and the checks of keys that arrive from the provider.
#include "wireguard_keys.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "base64.h"

namespace {

// The most recent OpenSSL error as text (the queue is cleared).
ErrorValue OpensslError(const char* what) {
  // ERR_get_error takes one code off this thread's OpenSSL error queue, and the clear drops any
  // others. A later call then does not report errors left over from this one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = what;
  // When the queue was empty, code is 0 and the message is just `what`.
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return ErrorValue(text);
}

// Overwrites the bytes when it goes out of scope.
struct Wiped {
  WireGuardKeyBytes bytes{};
  // OPENSSL_cleanse is used so the compiler cannot remove the stores as dead writes to an object
  // that is about to be destroyed.
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

Result<WireGuardKeyBytes> X25519BasePoint(const WireGuardKeyBytes& scalar) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()),
      &EVP_PKEY_free);
  // A null key means OpenSSL refused the 32 bytes, and the reason is read from its error queue.
  if (!key) return Fail(OpensslError("X25519 private key rejected"));
  WireGuardKeyBytes pub{};
  size_t length = pub.size();
  // Both the return code and the written length are checked. A shorter write would leave zero
  // bytes at the end of pub.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &length) != 1 || length != pub.size()) {
    return Fail(OpensslError("X25519 public key not derived"));
  }
  return pub;
}

Result<WireGuardKeyPair> GenerateWireGuardKeyPair() {
  // Wiped cleanses the raw private bytes on every return path, including the failures below.
  Wiped priv;
  if (RAND_bytes(priv.bytes.data(), static_cast<int>(priv.bytes.size())) != 1) {
    return Fail(ErrorValue::Wrap("failed to generate random data for private key",
                                 OpensslError("no random bytes from the system")));
  }
  // Clamped as RFC 7748 requires; the clamped bytes are the key that is stored.
  priv.bytes[0] &= 248;
  // Clamping trace: `& 248` makes byte 0 a multiple of 8. On byte 31, `& 127` clears the top bit
  // and `| 64` sets bit 6, so 0xFF becomes 0x7F and 0x00 becomes 0x40, always within 64..127.
  priv.bytes[31] &= 127;
  priv.bytes[31] |= 64;

  auto pub = X25519BasePoint(priv.bytes);
  if (!pub) return Fail(ErrorValue::Wrap("failed to derive public key", pub.error()));
  return WireGuardKeyPair{Base64Encode(priv.bytes), Base64Encode(*pub)};
}

// Checks run in order: empty, base64 decoding, then a decoded length of exactly
// kWireGuardKeyLength. The values of the 32 bytes are never examined.
Status validateKey(std::string_view kind, std::string_view key) {
  std::string name(kind);
  if (key.empty()) return Fail(name + " key required");
  auto decoded = Base64Decode(key);
  if (!decoded) {
    return Fail(
        ErrorValue::Wrap("invalid " + name + " key (base64 decode failed)", decoded.error()));
  }
  if (decoded->size() != kWireGuardKeyLength) {
    return Fail("invalid " + name + " key length: got " + std::to_string(decoded->size()) +
                ", expected 32");
  }
  return {};
}

Status validateWireGuardKeys(std::string_view privateKey, std::string_view publicKey,
                             std::string_view presharedKey) {
  // Checks stop at the first failure, in the order private, public, preshared.
  if (auto s = validateKey("private", privateKey); !s) return s;
  if (auto s = validateKey("public", publicKey); !s) return s;
  // An empty preshared key means there is none, so it passes.
  if (presharedKey.empty()) return {};
  return validateKey("preshared", presharedKey);
}
