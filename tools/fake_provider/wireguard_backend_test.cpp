// The WireGuard backend as `wg` sees it: a stand-in `wg` records every call
// with what arrived on its standard input, and answers as a test tells it.
// (The real tool and interface are exercised by the real-tunnel test.)
#include "wireguard_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "files.h"
#include "keys.h"

namespace {

using testing::HasSubstr;

struct Call {
  std::string args;
  std::string input;
};

class WireGuardBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    serverKey_ = GenerateKeyPair().publicKey;
    WriteFile(dir_ / "public-key", serverKey_ + "\n");
    WriteFile(dir_ / "wg",
              "#!/bin/sh\n"
              "dir='" +
                  dir_.Path() +
                  "'\n"
                  "input=$(cat)\n"
                  "printf '%s|%s\\n' \"$*\" \"$input\" >> \"$dir/calls\"\n"
                  "case \"$1 $3\" in\n"
                  "  'show public-key') cat \"$dir/public-key\" ;;\n"
                  "  'set '*) if [ -f \"$dir/set-fails\" ]; then cat \"$dir/set-fails\" >&2; exit "
                  "1; fi ;;\n"
                  "esac\n",
              0755);
  }

  WireGuardBackendOptions Options(std::string tunnel = "10.64.0.1/24") {
    return {.interface = "qvsrv0",
            .tunnelAddress = std::move(tunnel),
            .endpoint = "198.51.100.1:51820",
            .wg = dir_ / "wg"};
  }

  // Parsing by line only works while each input is a single line; the preshared keys here are
  // Base64 with no newline.
  std::vector<Call> Calls() {
    std::vector<Call> calls;
    std::istringstream lines(ReadFile(dir_ / "calls"));
    for (std::string line; std::getline(lines, line);) {
      std::size_t bar = line.find('|');
      calls.push_back({line.substr(0, bar), line.substr(bar + 1)});
    }
    return calls;
  }

  TempDir dir_;
  std::string serverKey_;
};

// Exactly three calls are expected: the key read, one add and one remove. The two later removals
// name keys the backend no longer holds, so they run nothing.
TEST_F(WireGuardBackend, AdmitsAndRemovesPeersWithThePresharedKeyOnStandardInputOnly) {
  WireGuardPeerBackend backend(Options());
  EXPECT_EQ(backend.ServerPublicKey(), serverKey_);

  std::string client = GenerateKeyPair().publicKey;
  std::string psk = Base64Encode(RandomBytes(32));
  auto grant = backend.AddPeer(client, psk);
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_EQ(grant->address, "10.64.0.2");
  EXPECT_EQ(grant->dns, std::vector<std::string>{"10.64.0.1"});
  EXPECT_EQ(grant->serverPublicKey, serverKey_);
  EXPECT_EQ(grant->endpoint, "198.51.100.1:51820");

  backend.RemovePeer(client);
  backend.RemovePeer(client);  // no longer known: nothing to run
  backend.RemovePeer(GenerateKeyPair().publicKey);

  std::vector<Call> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, "show qvsrv0 public-key");
  EXPECT_EQ(calls[1].args,
            "set qvsrv0 peer " + client + " preshared-key /dev/stdin allowed-ips 10.64.0.2/32");
  EXPECT_EQ(calls[1].input, psk);
  EXPECT_EQ(calls[2].args, "set qvsrv0 peer " + client + " remove");
  for (const Call& c : calls) EXPECT_THAT(c.args, testing::Not(HasSubstr(psk)));
}

// A /29 has eight addresses: .0 is the network and .7 the broadcast. Of the hosts .1 to .6, the
// server keeps .5, so five peers get .1, .2, .3, .4 and .6 in that order.
TEST_F(WireGuardBackend, HandsOutEachFreeHostAddressOnceAndReusesRemovedOnes) {
  // In 10.9.0.0/29 the hosts are .1 to .6 and the server has .5.
  WireGuardPeerBackend backend(Options("10.9.0.5/29"));
  std::vector<std::string> keys, addresses;
  for (int i = 0; i < 5; ++i) {
    keys.push_back(GenerateKeyPair().publicKey);
    auto grant = backend.AddPeer(keys.back(), Base64Encode(RandomBytes(32)));
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_EQ(grant->dns, std::vector<std::string>{"10.9.0.5"});
    addresses.push_back(grant->address);
  }
  EXPECT_EQ(addresses,
            (std::vector<std::string>{"10.9.0.1", "10.9.0.2", "10.9.0.3", "10.9.0.4", "10.9.0.6"}));

  // An unchanged call count shows the refusal happened before any `wg set` ran.
  std::size_t callsBefore = Calls().size();
  auto full = backend.AddPeer(GenerateKeyPair().publicKey, Base64Encode(RandomBytes(32)));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "address pool exhausted");
  EXPECT_EQ(Calls().size(), callsBefore) << "wg ran for a peer without an address";

  // Removing the third peer frees .3, the lowest free host, so the next peer gets it again.
  backend.RemovePeer(keys[2]);
  auto again = backend.AddPeer(GenerateKeyPair().publicKey, Base64Encode(RandomBytes(32)));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->address, "10.9.0.3");

  // One WireGuard peer per key: a second connection with a key in use would
  // take the first one's peer over.
  auto twice = backend.AddPeer(keys[0], Base64Encode(RandomBytes(32)));
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error(), HasSubstr("already connected"));
}

TEST_F(WireGuardBackend, ReportsWhatWgSaidAndKeepsTheAddressFree) {
  WireGuardPeerBackend backend(Options());
  WriteFile(dir_ / "set-fails", "Unable to modify interface: No such device\n");
  auto failed = backend.AddPeer(GenerateKeyPair().publicKey, Base64Encode(RandomBytes(32)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "wg set failed (exit status 1): Unable to modify interface: No such device");

  // A removal that fails leaves the peer and its address taken.
  std::remove((dir_ / "set-fails").c_str());
  std::string client = GenerateKeyPair().publicKey;
  ASSERT_TRUE(backend.AddPeer(client, Base64Encode(RandomBytes(32))));
  WriteFile(dir_ / "set-fails", "Unable to modify interface: Permission denied\n");
  backend.RemovePeer(client);
  std::remove((dir_ / "set-fails").c_str());
  auto next = backend.AddPeer(GenerateKeyPair().publicKey, Base64Encode(RandomBytes(32)));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->address, "10.64.0.3");

  // Nothing that is not a key reaches wg's command line.
  std::size_t callsBefore = Calls().size();
  EXPECT_FALSE(backend.AddPeer("--help", Base64Encode(RandomBytes(32))));
  EXPECT_FALSE(backend.AddPeer(GenerateKeyPair().publicKey, "not a key"));
  EXPECT_EQ(Calls().size(), callsBefore);
}

// Five calls in all: the key read, two adds and one remove. The destructor then adds the fifth
// call, which removes only the peer still held.
TEST_F(WireGuardBackend, RemovesItsRemainingPeersWhenItStops) {
  std::string kept = GenerateKeyPair().publicKey, removed = GenerateKeyPair().publicKey;
  {
    WireGuardPeerBackend backend(Options());
    ASSERT_TRUE(backend.AddPeer(kept, Base64Encode(RandomBytes(32))));
    ASSERT_TRUE(backend.AddPeer(removed, Base64Encode(RandomBytes(32))));
    backend.RemovePeer(removed);
  }
  std::vector<Call> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().args, "set qvsrv0 peer " + kept + " remove");
  EXPECT_EQ(calls.size(), 5u);
}

TEST_F(WireGuardBackend, RefusesUnusableSettings) {
  // Returns the constructor's exception text, or "accepted" when it did not throw, so each case
  // can check its message.
  auto message = [&](WireGuardBackendOptions options) -> std::string {
    try {
      WireGuardPeerBackend backend(std::move(options));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "accepted";
  };
  // Cases cover no prefix, prefixes the backend refuses, the network and broadcast addresses,
  // trailing text, IPv6 and an empty address; each message must name the rejected value.
  for (std::string tunnel : {"10.64.0.1", "10.64.0.1/31", "10.64.0.1/7", "10.64.0.0/24",
                             "10.64.0.255/24", "10.64.0.1/24x", "fd00::1/64", "/24"}) {
    EXPECT_THAT(message(Options(tunnel)), HasSubstr(tunnel)) << tunnel;
  }
  WireGuardBackendOptions noEndpoint = Options();
  noEndpoint.endpoint.clear();
  EXPECT_EQ(message(noEndpoint), "no WireGuard endpoint given");

  WriteFile(dir_ / "public-key", "(none)\n");
  EXPECT_EQ(message(Options()), "qvsrv0 has no usable key: (none)");

  // A path with a slash that names no file makes the key read itself fail.
  WireGuardBackendOptions noTool = Options();
  noTool.wg = dir_ / "missing";
  EXPECT_THAT(message(noTool), HasSubstr("cannot read the public key of qvsrv0: wg show"));
}

}  // namespace
