// What a run starts and reads on its way to the provider: a run that sends
// no request never starts the TLS library (whose first step is reading its
// configuration file), and one that does reads each file it needs once.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "action_sandbox.h"
#include "settings.h"

namespace {

// Counts how often files are opened while watched. Events queue up in the
// kernel, so they can be read after the program has ended.
class OpenCounter {
 public:
  OpenCounter() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenCounter() {
    if (fd_ >= 0) close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  void Watch(const std::string& path) {
    const int wd = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    ASSERT_GE(wd, 0) << path;
    paths_[wd] = path;
  }

  // Opens of each watched file since the last call.
  std::map<std::string, int> Take() {
    std::map<std::string, int> opens;
    for (const auto& [wd, path] : paths_) opens[path] = 0;
    alignas(inotify_event) char buf[4096];
    ssize_t got;
    while ((got = read(fd_, buf, sizeof buf)) > 0) {
      const char* end = buf + got;
      for (const char* at = buf; at < end;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        if ((e->mask & IN_OPEN) != 0) ++opens[paths_[e->wd]];
        at += sizeof(inotify_event) + e->len;
      }
    }
    return opens;
  }

 private:
  int fd_;
  std::map<int, std::string> paths_;
};

// A TLS library configuration of the run's own, so that its reading shows.
std::string WatchedTlsConfig(CliSandbox& sandbox, OpenCounter& counter) {
  const std::string path = sandbox.Path("openssl.cnf");
  WriteFile(path, "# nothing but a marker for the test\n");
  sandbox.options.env["OPENSSL_CONF"] = path;
  counter.Watch(path);
  return path;
}

TEST(Startup, RunsThatSendNoRequestNeverStartTheTlsLibrary) {
  ActionSandbox sandbox;
  OpenCounter counter;
  const std::string tlsConfig = WatchedTlsConfig(sandbox, counter);
  struct Case {
    std::string config;  // the configuration file; empty: none
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {"", {"help"}, 0},
      {"", {"help", "-verbose"}, 0},
      {"", {}, 1},
      {"", {"list", "-nonsense"}, 2},
      {"", {"status", "-h"}, 0},
      {"", {"list"}, 1},
      {"", {"connect"}, 1},
      {"account:\n  username: u\n  password: p\n", {"connect"}, 1},
      {"account:\n  username: u\n  password: p\n", {"disconnect"}, 1},
      {"account: [\n", {"list"}, 1},
      {"account:\n  username: u\n  password: p\nwireguard-config:\n  wg-quick: maybe\n",
       {"status"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " with " + testing::PrintToString(c.config));
    if (c.config.empty()) {
      std::remove(sandbox.DefaultConfigPath().c_str());
    } else {
      sandbox.WriteDefaultConfig(c.config);
    }
    RunResult r = sandbox.Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(counter.Take()[tlsConfig], 0);
    EXPECT_TRUE(sandbox.provider.Requests().empty());
  }

  // The same watch sees a run that does send one.
  sandbox.WriteConfig("");
  RunResult r = sandbox.Run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(counter.Take()[tlsConfig], 1);
}

TEST(Startup, ConnectOverTwoConnectionsReadsEachFileOnce) {
  ActionSandbox sandbox;
  OpenCounter counter;
  const std::string tlsConfig = WatchedTlsConfig(sandbox, counter);
  const std::string host = "nl1" + std::string(serverDomainSuffix);
  sandbox.provider.SetLocations({{.Basename = host, .Name = "Amsterdam", .Hostname = host}});
  sandbox.WriteConfig("");
  const std::string ca = sandbox.options.env.at("SSL_CERT_FILE");
  counter.Watch(ca);
  counter.Watch(sandbox.DefaultConfigPath());

  RunResult r =
      sandbox.Run({"connect", "-server", "Amsterdam", "-wgfilename", sandbox.Path("wg0.conf")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The settings from the API host, the connection from the location's own.
  EXPECT_EQ(sandbox.provider.TlsHandshakes(), 2);
  const std::map<std::string, int> once{{tlsConfig, 1}, {ca, 1}, {sandbox.DefaultConfigPath(), 1}};
  EXPECT_EQ(counter.Take(), once);
}

}  // namespace
