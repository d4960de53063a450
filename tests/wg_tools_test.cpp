// Written files as the real WireGuard tools see them: wireguard-go provides a
// userspace interface inside a throwaway network namespace, and `wg setconf`
// must take what `wg-quick strip` leaves of the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "files.h"
#include "program_runner.h"
#include "wireguard_config.h"
#include "wireguard_keys.h"

namespace {

// Used both to look up tools and as their PATH, so results do not depend on the caller's PATH.
const std::string kSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Returns the first executable match in search order, or an empty string, which SetUp treats as
// not installed.
std::string FindTool(const std::string& name) {
  std::stringstream dirs(kSearchPath);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string path = dir + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// LC_ALL=C keeps tool output and messages unlocalised for the string comparisons. The timeout
// keeps a hung tool from stalling the test.
RunResult RunTool(const std::vector<std::string>& argv) {
  RunOptions options;
  options.env = {{"PATH", kSearchPath}, {"LC_ALL", "C"}};
  options.timeout = std::chrono::seconds(20);
  return RunProgram(argv, options);
}

class WireGuardTools : public ::testing::Test {
 protected:
  // When the host cannot run the test (not root, no tun device, a missing tool, or the namespace
  // cannot be made), the test is skipped rather than failed. created_ is set only once the
  // namespace exists, so TearDown removes only what SetUp made.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "creating a network namespace needs root";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "/dev/net/tun is not available";
    }
    const struct {
      std::string* path;
      const char* name;
      const char* package;
    } tools[] = {{&ip_, "ip", "iproute2"},
                 {&wg_, "wg", "wireguard-tools"},
                 {&wgQuick_, "wg-quick", "wireguard-tools"},
                 {&wireguardGo_, "wireguard-go", "wireguard-go"},
                 {&bash_, "bash", "bash"}};
    for (const auto& tool : tools) {
      *tool.path = FindTool(tool.name);
      if (tool.path->empty()) {
        GTEST_SKIP() << tool.name << " is not installed (" << tool.package << ")";
      }
    }
    // Unique per process, so that parallel runs never share a namespace or a
    // userspace socket (its path is the same in every namespace).
    namespace_ = "qvx-wgtest-" + std::to_string(getpid());
    // For example, pid 12345 gives "qvxt12345". Seven-digit pids still stay within the kernel's
    // 15-character interface name limit.
    interface_ = "qvxt" + std::to_string(getpid());
    RunResult added = RunTool({ip_, "netns", "add", namespace_});
    if (added.exitCode != 0) {
      GTEST_SKIP() << "cannot create a network namespace: " << added.err;
    }
    created_ = true;
    // In the foreground, so that it is this test's own child and is reaped here.
    RunOptions options{
        .env = {{"PATH", kSearchPath}}, .discardOutput = true, .timeout = std::chrono::minutes(10)};
    daemon_.emplace(
        std::vector<std::string>{ip_, "netns", "exec", namespace_, wireguardGo_, "-f", interface_},
        options);
    const std::string socket = "/var/run/wireguard/" + interface_ + ".sock";
    // Polls up to 100 times at 50 ms (5 s) for the userspace socket. If the daemon exits first,
    // the loop stops with a distinct failure.
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i) {
      if (daemon_->Ended()) FAIL() << "wireguard-go ended early";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(access(socket.c_str(), F_OK), 0) << "wireguard-go made no interface in 5 s";
  }

  void TearDown() override {
    if (!created_) return;
    // Gives the daemon 3 s to stop on SIGTERM before the namespace sweep below.
    if (daemon_ && !daemon_->Ended()) {
      kill(daemon_->Pid(), SIGTERM);
      EXPECT_FALSE(daemon_->Wait(std::chrono::seconds(3)).timedOut)
          << "wireguard-go ignored SIGTERM";
    }
    // Anything else in the namespace came from this test too.
    for (int round = 0; round < 50; ++round) {
      // Each round signals every process still in the namespace: SIGTERM for the first 30 rounds,
      // then SIGKILL. It stops when none are left, or after 50 rounds of 100 ms.
      std::istringstream pids(RunTool({ip_, "netns", "pids", namespace_}).out);
      bool any = false;
      for (pid_t pid; pids >> pid;) {
        any = true;
        kill(pid, round < 30 ? SIGTERM : SIGKILL);
      }
      if (!any) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Deleted only after the sweep, once its processes are gone.
    RunResult deleted = RunTool({ip_, "netns", "delete", namespace_});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    // Removes the socket file so that a later run with the same pid does not find a stale socket
    // and skip its wait.
    unlink(("/var/run/wireguard/" + interface_ + ".sock").c_str());
  }

  // `wg ARGS...` inside the namespace.
  RunResult Wg(std::vector<std::string> args) {
    // Runs wg inside the namespace so it reaches this test's wireguard-go.
    args.insert(args.begin(), {ip_, "netns", "exec", namespace_, wg_});
    return RunTool(args);
  }

  std::string ip_, wg_, wgQuick_, wireguardGo_, bash_;
  std::string namespace_, interface_;
  bool created_ = false;
  std::optional<RunningProgram> daemon_;
};

// Returns a private key, which has the same format a preshared key needs. On failure it records a
// test failure and returns an empty string.
std::string NewKey() {
  auto pair = GenerateWireGuardKeyPair();
  EXPECT_TRUE(pair);
  return pair ? pair->PrivateKey : "";
}

TEST_F(WireGuardTools, SetconfAcceptsWrittenFiles) {
  const std::string peerKey = GenerateWireGuardKeyPair()->PublicKey;
  // The cases cover the hooks with DNS, DNS ignored with no hooks, and no preshared key. The last
  // case checks that "(none)" is reported.
  struct Case {
    const char* name;
    std::string presharedKey;
    bool ignoreDNS;
    std::string postUp, postDown;
  } cases[] = {
      {"PostUp, PostDown and DNS", NewKey(), false, "ip route add %s/32 via 192.168.0.1",
       "ip route del %s/32"},
      {"none of them", NewKey(), true, "", ""},
      {"no preshared key", "", false, "", ""},
  };
  TempDir dir;
  // wg-quick takes the interface name from the file name.
  const std::string file = dir / "qvxt0.conf";
  const std::string stripped = dir / "stripped.conf";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseBody answer;
    answer.ConnectionId = "conn-1";
    answer.Interface.Address = "10.64.12.34";
    answer.Interface.DNS = {"10.64.0.1", "10.64.0.2"};
    answer.Peer.PublicKey = peerKey;
    // Loopback inside an isolated namespace whose interface never comes up:
    // nothing is ever sent.
    answer.Peer.Endpoint = "127.0.0.1:51820";
    answer.Peer.PresharedKey = c.presharedKey;
    const std::string privateKey = NewKey();
    ASSERT_TRUE(WriteWireGuardConfig(file, privateKey, "https://gw.example/wg", answer, c.ignoreDNS,
                                     c.postUp, c.postDown));

    // wg-quick strip drops the wg-quick-only keys (Address, DNS, PostUp, PostDown), leaving what
    // wg setconf accepts. It is run through bash explicitly.
    RunResult strip = RunTool({bash_, wgQuick_, "strip", file});
    ASSERT_EQ(strip.exitCode, 0) << strip.err;
    EXPECT_EQ(strip.err, "");  // no warning about a world-readable file either
    // Written 0600 like the source file, because it still holds the private key.
    WriteFile(stripped, strip.out, 0600);
    RunResult set = Wg({"setconf", interface_, stripped});
    ASSERT_EQ(set.exitCode, 0) << set.out << set.err;

    // Each wg show field is read back separately, so a mismatch names the setting that failed to
    // carry over.
    EXPECT_EQ(Wg({"show", interface_, "private-key"}).out, privateKey + "\n");
    EXPECT_EQ(Wg({"show", interface_, "listen-port"}).out, "55555\n");
    EXPECT_EQ(Wg({"show", interface_, "endpoints"}).out, peerKey + "\t127.0.0.1:51820\n");
    // The two /1 ranges together cover the whole IPv4 space.
    EXPECT_EQ(Wg({"show", interface_, "allowed-ips"}).out, peerKey + "\t0.0.0.0/1 128.0.0.0/1\n");
    EXPECT_EQ(Wg({"show", interface_, "preshared-keys"}).out,
              peerKey + "\t" + (c.presharedKey.empty() ? "(none)" : c.presharedKey) + "\n");
  }
}

}  // namespace
