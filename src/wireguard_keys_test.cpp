/*
 * Checks X25519BasePoint against fixed scalar and public-key pairs. It also checks that generated
 * pairs are clamped, distinct, re-derivable and valid, and compares their public keys with the wg
 * tool when that tool is installed. The exact error text of validateKey and validateWireGuardKeys
 * is pinned case by case. Helpers turn hex or base64 strings into key bytes and turn statuses into
 * strings so results compare with EXPECT_EQ.
 */
#include "wireguard_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "base64.h"
#include "files.h"
#include "program_runner.h"

namespace {

// Reads two hex digits per byte for 32 bytes, so hex must hold at least 64 digits; "0a" becomes
// 10.
WireGuardKeyBytes FromHex(std::string_view hex) {
  WireGuardKeyBytes out{};
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

// A wrong size is recorded as a test failure, but the function still returns zero bytes so the
// caller can carry on.
WireGuardKeyBytes Decode(const std::string& text) {
  auto bytes = Base64Decode(text);
  EXPECT_TRUE(bytes && bytes->size() == 32) << "not a 32-byte key";
  WireGuardKeyBytes out{};
  if (bytes && bytes->size() == 32) std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::string ErrorOf(const Status& s) { return s ? "ok" : s.error().Error(); }

// 32 zero bytes; with "B" instead of the last "A" the two leftover bits are 01.
const std::string kZeroKey = std::string(43, 'A') + "=";
const std::string kKey = "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXowMTIzNDU=";

}  // namespace

TEST(WireGuardKeys, X25519MatchesRfc7748Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
  };
  for (const auto& [priv, pub] : vectors) {
    auto got = X25519BasePoint(FromHex(priv));
    // ASSERT ends the test at the first derivation failure, and a mismatch names the scalar that
    // caused it.
    ASSERT_TRUE(got) << got.error().Error();
    EXPECT_EQ(*got, FromHex(pub)) << priv;
  }
}

TEST(WireGuardKeys, GeneratedPairsAreClampedAndConsistent) {
  std::set<std::string> seen;
  // Over 200 pairs the set catches any repeated private key.
  for (int i = 0; i < 200; ++i) {
    auto pair = GenerateWireGuardKeyPair();
    ASSERT_TRUE(pair) << pair.error().Error();
    // 32 bytes need ceil(32/3) = 11 base64 groups of 4 characters, so 44.
    ASSERT_EQ(pair->PrivateKey.size(), 44u);
    ASSERT_EQ(pair->PublicKey.size(), 44u);
    WireGuardKeyBytes priv = Decode(pair->PrivateKey);
    // These bounds are exactly what the clamping in GenerateWireGuardKeyPair leaves behind.
    EXPECT_EQ(priv[0] % 8, 0);
    EXPECT_GE(priv[31], 64);
    EXPECT_LE(priv[31], 127);
    // Deriving again from the decoded private text shows the stored key is the clamped one that
    // produced the public key.
    auto pub = X25519BasePoint(priv);
    ASSERT_TRUE(pub);
    EXPECT_EQ(Base64Encode(*pub), pair->PublicKey);
    EXPECT_EQ(ErrorOf(validateWireGuardKeys(pair->PrivateKey, pair->PublicKey, "")), "ok");
    EXPECT_TRUE(seen.insert(pair->PrivateKey).second) << "a private key came twice";
  }
}

TEST(WireGuardKeys, PublicKeyAgreesWithWgPubkey) {
  const std::string wg = "/usr/bin/wg";
  // Skips instead of failing when the wg tool is absent.
  if (access(wg.c_str(), X_OK) != 0) GTEST_SKIP() << wg << " is missing (wireguard-tools)";
  RunOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  for (int i = 0; i < 3; ++i) {
    auto pair = GenerateWireGuardKeyPair();
    ASSERT_TRUE(pair);
    // The key travels as an argument of the shell, never as shell text.
    RunResult r = RunProgram(
        {"/bin/sh", "-c", "printf '%s\\n' \"$1\" | " + wg + " pubkey", "sh", pair->PrivateKey},
        options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // printf sends the key with a newline, and wg's answer is expected to end in one too.
    EXPECT_EQ(r.out, pair->PublicKey + "\n");
  }
}

TEST(WireGuardKeys, ValidateKeyMessages) {
  // The byte positions in the messages come from Base64Decode. Keys that break lines with CR LF or
  // LF are accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"", "public key required"},
      {kKey.substr(0, 43),
       "invalid public key (base64 decode failed): illegal base64 data at input byte 40"},
      {"YWJjZGVmZ2hpamtsbW5vcA==", "invalid public key length: got 16, expected 32"},
      {kKey + "AAAA",
       "invalid public key (base64 decode failed): illegal base64 data at input "
       "byte 44"},
      {kKey, "ok"},
      {kZeroKey, "ok"},
      {std::string(42, 'A') + "B=", "ok"},  // nonzero leftover bits
      {kKey.substr(0, 20) + "\r\n" + kKey.substr(20, 10) + "\n" + kKey.substr(30), "ok"},
  };
  for (const auto& [key, message] : cases) {
    EXPECT_EQ(ErrorOf(validateKey("public", key)), message) << key;
  }
  EXPECT_EQ(ErrorOf(validateKey("preshared", "not base64!")),
            "invalid preshared key (base64 decode failed): illegal base64 data at input byte 3");
}

// An invalid preshared key is never reported while the private or public key fails. Four
// characters reach the length check as 3 bytes.
TEST(WireGuardKeys, KeySetStopsAtFirstFailure) {
  struct Case {
    std::string priv, pub, psk, message;
  } cases[] = {
      {kKey, kZeroKey, "", "ok"},  // no preshared key is fine
      {kKey, kZeroKey, kKey, "ok"},
      {"", "", "!", "private key required"},
      {"!", "", "",
       "invalid private key (base64 decode failed): illegal base64 data at input "
       "byte 0"},
      {kKey, "", "!", "public key required"},
      {kKey, kZeroKey, "!",
       "invalid preshared key (base64 decode failed): illegal base64 data at input byte 0"},
      {kKey, kZeroKey, "YWJj", "invalid preshared key length: got 3, expected 32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(validateWireGuardKeys(c.priv, c.pub, c.psk)), c.message);
  }
}
