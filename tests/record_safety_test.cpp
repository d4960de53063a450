// The WireGuard file is the only record of a registration at the provider.
// These runs try to lose it, or to leave a registration that no file
// records: local mistakes, full disks, failed writes, odd answers, a second
// run at the same time, signals and files that are not what they seem. Each
// checks the file and what the provider still holds afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "action_sandbox.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kWrite =
    "Action execution failed: WireGuard operation failed: "
    "Failed to write WireGuard config: ";
const std::string kOldFile = "# hand-written, records no connection\n[Interface]\n";

class RecordTest : public testing::Test {
 protected:
  void SetUp() override { sandbox_.WriteConfig("connection:\n  server: Amsterdam\n"); }

  std::string File(const std::string& name = "wg0.conf") const {
    return ReadFile(sandbox_.Path(name));
  }
  RunResult Connect(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"connect", "-wgfilename", "wg0.conf"};
    args.insert(args.end(), extra.begin(), extra.end());
    return sandbox_.Run(args);
  }
  // Names in the directory other than the files a test put there: what a
  // run left behind (a temporary file, a lock file).
  std::vector<std::string> Leftovers(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename();
      if (name.starts_with(".wg0.conf")) names.push_back(name);
    }
    return names;
  }
  // Waits until the provider has received a request with this method.
  bool AwaitRequest(const std::string& method) const {
    for (int i = 0; i < 1000; ++i) {
      if (!RequestsWithMethod(sandbox_.provider, method).empty()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<std::string> ProgramArgs(std::vector<std::string> args) const {
    args.insert(args.begin(), ProgramPath());
    return args;
  }

  ActionSandbox sandbox_;
};

// A small file system of our own, for a full disk or a read-only directory.
// Needs the right to mount (root); tests skip without it.
class ScratchMount {
 public:
  ScratchMount(const std::string& dir, const std::string& options) : dir_(dir) {
    fs::create_directories(dir);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScratchMount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  void Remount(const std::string& options, unsigned long flags) {
    mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str());
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST_F(RecordTest, LocalFailuresAreFoundBeforeTheProviderIsAsked) {
  const std::string home = sandbox_.Home();
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after "connect"
    std::function<bool()> setup;    // false: skip the case here
    std::string error;              // a part of the fatal line
  } cases[] = {
      {"PostUp with wg-quick's own placeholder",
       {"-wgfilename", "wg0.conf", "-postup", "ip link set %i up"},
       nullptr,
       "invalid PostUp format string: format string must contain exactly one %s"},
      {"kill switch without the server's address",
       {"-wgfilename", "wg0.conf", "-postdown", "iptables -D OUTPUT ! -o wg0 -j REJECT"},
       nullptr,
       "invalid PostDown format string"},
      {"missing directory",
       {"-wgfilename", "nodir/wg0.conf"},
       nullptr,
       "cannot lock nodir/wg0.conf: open nodir/.wg0.conf.lock: no such file or directory"},
      {"a directory",
       {"-wgfilename", "dir.conf"},
       [&] { return fs::create_directory(home + "/dir.conf"); },
       "dir.conf is a directory, not a regular file"},
      {"a named pipe",
       {"-wgfilename", "pipe.conf"},
       [&] { return mkfifo((home + "/pipe.conf").c_str(), 0600) == 0; },
       "pipe.conf is a named pipe, not a regular file"},
      {"the null device",
       {"-wgfilename", "/dev/null"},
       nullptr,
       "/dev/null is a character device, not a regular file"},
      {"a name wg-quick cannot take",
       {"-wgfilename", "my tunnel.conf", "-wg-quick"},
       nullptr,
       "invalid config: wg-quick cannot bring up \"my tunnel.conf\""},
      {"no .conf for wg-quick",
       {"-wgfilename", "wg0.cfg", "-wg-quick"},
       nullptr,
       "invalid config: wg-quick cannot bring up \"wg0.cfg\""},
      {"an interface name too long for wg-quick",
       {"-wgfilename", "/tmp/interface-named-16.conf", "-wg-quick"},
       nullptr,
       "invalid config: wg-quick cannot bring up \"/tmp/interface-named-16.conf\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) {
      ASSERT_TRUE(c.setup());
    }
    std::vector<std::string> args{"connect"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = sandbox_.Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Banner());
    EXPECT_NE(LogEntryText(r.err).find(c.error), std::string::npos) << r.err;
    EXPECT_TRUE(sandbox_.provider.Requests().empty());
  }
  EXPECT_TRUE(sandbox_.tools.Calls().empty());
  EXPECT_TRUE(Leftovers(home).empty());
}

TEST_F(RecordTest, FullOrReadOnlyFileSystemIsFoundBeforeTheProviderIsAsked) {
  const std::string dir = sandbox_.Path("small");
  ScratchMount small(dir, "size=16k");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteFile(dir + "/wg0.conf", kOldFile, 0600);
  // Fill every block that is left.
  WriteFile(dir + "/filler", "");
  int fd = open((dir + "/filler").c_str(), O_WRONLY);
  const std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);

  RunResult r = sandbox_.Run({"connect", "-wgfilename", "small/wg0.conf"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(LogEntryText(r.err),
            kWrite +
                "failed to create wireguard config file small/wg0.conf: reserve space for "
                "small/wg0.conf: no space left on device\n");

  fs::remove(dir + "/filler");
  small.Remount("size=16k", MS_RDONLY);
  r = sandbox_.Run({"connect", "-wgfilename", "small/wg0.conf"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(LogEntryText(r.err), kWrite +
                                     "cannot lock small/wg0.conf: open small/.wg0.conf.lock: "
                                     "read-only file system\n");

  EXPECT_TRUE(sandbox_.provider.Requests().empty());
  EXPECT_EQ(ReadFile(dir + "/wg0.conf"), kOldFile);
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST_F(RecordTest, AFileThatRecordsALiveConnectionIsNeverOverwritten) {
  ASSERT_EQ(Connect().exitCode, 0);
  const std::string connected = File();
  const RegisteredConnection live = sandbox_.provider.Connections().at(0);
  const size_t requests = sandbox_.provider.Requests().size();

  RunResult r = Connect();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(LogEntryText(r.err),
            kWrite + "wg0.conf records the connection " + live.id +
                ", which may still be registered at the provider: run \"quorvix-wg disconnect\" "
                "with this file first (or remove the file if that connection is known to be "
                "gone)\n");
  EXPECT_EQ(sandbox_.provider.Requests().size(), requests) << "no request at all";
  EXPECT_EQ(File(), connected);
  EXPECT_EQ(sandbox_.provider.Connections().size(), 1u);

  // After disconnect the marker may be replaced, and so may a file that
  // records no connection at all.
  ASSERT_EQ(sandbox_.Run({"disconnect", "-wgfilename", "wg0.conf"}).exitCode, 0);
  ASSERT_EQ(Connect().exitCode, 0);
  ASSERT_EQ(sandbox_.Run({"disconnect", "-wgfilename", "wg0.conf"}).exitCode, 0);
  WriteFile(sandbox_.Path("wg0.conf"), kOldFile);
  EXPECT_EQ(Connect().exitCode, 0);
  EXPECT_EQ(sandbox_.provider.Connections().size(), 1u);
  EXPECT_TRUE(Leftovers(sandbox_.Home()).empty());
}

TEST_F(RecordTest, TwoRunsOnOneFileNeverInterleave) {
  // Both runs are under way at once: the provider takes its time with the
  // settings, and the second run starts while the first waits for them.
  sandbox_.provider.AddOverride({.method = "GET", .path = "/settings", .delay = 1500ms});
  const std::vector<std::string> args = ProgramArgs({"connect", "-wgfilename", "wg0.conf"});
  RunningProgram first(args, sandbox_.options);
  ASSERT_TRUE(AwaitRequest("GET"));
  RunResult second = RunProgram(args, sandbox_.options);
  RunResult done = first.Wait();

  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(LogEntryText(second.err),
            kWrite +
                "another quorvix-wg run is using wg0.conf (it holds .wg0.conf.lock); try "
                "again when it has finished\n");
  ASSERT_EQ(sandbox_.provider.Connections().size(), 1u);
  EXPECT_NE(File().find(sandbox_.provider.Connections()[0].id), std::string::npos);

  // A connect that starts while a disconnect waits for the provider is
  // refused the same way, and the disconnect's marker is what remains.
  sandbox_.provider.AddOverride({.method = "DELETE", .delay = 1500ms});
  RunningProgram disconnect(ProgramArgs({"disconnect", "-wgfilename", "wg0.conf"}),
                            sandbox_.options);
  ASSERT_TRUE(AwaitRequest("DELETE"));
  second = RunProgram(args, sandbox_.options);
  done = disconnect.Wait();
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_TRUE(sandbox_.provider.Connections().empty());
  EXPECT_EQ(File(), "# disconnected via quorvix command\n# Quorvix-Connection-ID = DISCONNECTED\n");
  EXPECT_TRUE(Leftovers(sandbox_.Home()).empty());
}

// The registration happened, the file cannot take it: the provider is told
// to delete it again, and the old file stays as it was.
TEST_F(RecordTest, AWriteThatFailsAfterTheRegistrationIsUndone) {
  if (system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  WriteFile(sandbox_.Path("wg0.conf"), kOldFile, 0644);
  // The file's content is the only thing written with pwrite.
  RunResult r = RunProgram(
      {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
       "inject=pwrite64:error=ENOSPC", ProgramPath(), "connect", "-wgfilename", "wg0.conf"},
      sandbox_.options);
  EXPECT_EQ(r.exitCode, 1);
  const auto deletes = RequestsWithMethod(sandbox_.provider, "DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  const std::string id = deletes[0].Path().substr(deletes[0].Path().rfind('/') + 1);
  EXPECT_EQ(LogEntryText(r.err), kWrite +
                                     "write wg0.conf: no space left on device\n"
                                     "The new connection " +
                                     id + " was deleted again.\n");
  EXPECT_TRUE(sandbox_.provider.Connections().empty());
  EXPECT_EQ(File(), kOldFile);
  EXPECT_EQ(FileMode(sandbox_.Path("wg0.conf")), 0644u);
  EXPECT_TRUE(Leftovers(sandbox_.Home()).empty());
}

TEST_F(RecordTest, AnAnswerWithAnIdThatCannotComeBackIsRefused) {
  struct Case {
    std::string id;
    std::string refusal;
    std::string note;
    size_t left;  // registrations the provider still holds
  } cases[] = {
      // Too long for the file, but a plain segment: it can still be deleted.
      {std::string(1025, 'a'), "connection id is longer than 1024 bytes",
       "The new connection " + std::string(1025, 'a') + " was deleted again.", 0},
      {"", "connection id is empty",
       "The provider may still hold the new connection: its id cannot be sent back safely to "
       "delete it.",
       1},
      {"a/b", "connection id \"a/b\" is not a URL path segment",
       "The provider may still hold the new connection: its id cannot be sent back safely to "
       "delete it.",
       1},
      {"..", "connection id \"..\" is not a URL path segment",
       "The provider may still hold the new connection: its id cannot be sent back safely to "
       "delete it.",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ActionSandbox sandbox;
    sandbox.WriteConfig("connection:\n  server: Amsterdam\n");
    WriteFile(sandbox.Path("wg0.conf"), kOldFile);
    sandbox.provider.SetNextConnectionId(c.id);
    RunResult r = sandbox.Run({"connect", "-wgfilename", "wg0.conf"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(LogEntryText(r.err), kWrite + c.refusal + "\n" + c.note + "\n");
    EXPECT_EQ(sandbox.provider.Connections().size(), c.left);
    EXPECT_EQ(ReadFile(sandbox.Path("wg0.conf")), kOldFile);
  }
}

// SIGTERM while the provider is still answering the connect request: the
// run finishes the step (the file records the new connection) and only
// then ends, with the status a shell shows for SIGTERM. SIGKILL cannot be
// held; the old file is still whole after it.
TEST_F(RecordTest, ASignalWaitsUntilTheRecordIsInPlace) {
  WriteFile(sandbox_.Path("wg0.conf"), kOldFile);
  sandbox_.provider.AddOverride({.method = "POST", .once = true, .delay = 1500ms});
  const std::vector<std::string> args =
      ProgramArgs({"connect", "-wgfilename", "wg0.conf", "-wg-quick"});
  RunningProgram killed(args, sandbox_.options);
  ASSERT_TRUE(AwaitRequest("POST"));
  kill(killed.Pid(), SIGKILL);
  RunResult r = killed.Wait();
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(File(), kOldFile);

  sandbox_.provider.AddOverride({.method = "POST", .once = true, .delay = 1500ms});
  const size_t posts = RequestsWithMethod(sandbox_.provider, "POST").size();
  RunningProgram run(args, sandbox_.options);
  for (int i = 0; i < 1000 && RequestsWithMethod(sandbox_.provider, "POST").size() == posts; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  kill(run.Pid(), SIGTERM);
  r = run.Wait();
  EXPECT_EQ(r.exitCode, 143);
  EXPECT_EQ(r.err,
            "SIGTERM received: finishing the new connection's registration before "
            "exiting.\n");
  EXPECT_EQ(r.out, Banner() +
                       "Found location: Amsterdam (), connecting...\n"
                       "Successfully wrote WireGuard configuration to wg0.conf\n");
  ASSERT_EQ(sandbox_.provider.Connections().size(), 2u);
  EXPECT_NE(File().find("# Quorvix-Connection-ID = " + sandbox_.provider.Connections()[1].id),
            std::string::npos);
  EXPECT_TRUE(sandbox_.tools.Calls().empty()) << "asked to stop: no wg-quick up";
  // The killed run's temporary file went with the next run on the file.
  EXPECT_TRUE(Leftovers(sandbox_.Home()).empty());

  // The same for disconnect, between the delete and the marker.
  sandbox_.provider.AddOverride({.method = "DELETE", .delay = 1500ms});
  RunningProgram disconnect(ProgramArgs({"disconnect", "-wgfilename", "wg0.conf"}),
                            sandbox_.options);
  ASSERT_TRUE(AwaitRequest("DELETE"));
  kill(disconnect.Pid(), SIGINT);
  r = disconnect.Wait();
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_EQ(r.err, "SIGINT received: finishing the disconnect before exiting.\n");
  EXPECT_EQ(sandbox_.provider.Connections().size(), 1u) << "the killed run's connection";
  EXPECT_EQ(File(), "# disconnected via quorvix command\n# Quorvix-Connection-ID = DISCONNECTED\n");
}

TEST_F(RecordTest, DisconnectFinishesWhenTheProviderHasNoSuchConnection) {
  ASSERT_EQ(Connect().exitCode, 0);
  const RegisteredConnection c = sandbox_.provider.Connections().at(0);
  // The delete went through, but its answer was lost on the way back.
  sandbox_.provider.AddOverride({.method = "DELETE", .once = true, .delivery = Delivery::kReset});
  RunResult r = sandbox_.Run({"disconnect", "-wgfilename", "wg0.conf"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(sandbox_.provider.Connections().empty());
  EXPECT_NE(File().find(c.id), std::string::npos);

  r = sandbox_.Run({"disconnect", "-wgfilename", "wg0.conf"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Banner() + "Found ConnectionId: " + c.id + ". Disconnecting...\n" +
                       "The provider had already removed connection " + c.id + ".\n" +
                       "Config file updated with disconnected status: wg0.conf\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(File(), "# disconnected via quorvix command\n# Quorvix-Connection-ID = DISCONNECTED\n");
}

TEST_F(RecordTest, ReadersRefuseWhatIsNotARegularFileWithoutWaiting) {
  ASSERT_EQ(mkfifo(sandbox_.Path("pipe.conf").c_str(), 0600), 0);
  RunOptions options = sandbox_.options;
  options.timeout = 20s;
  RunResult r = RunProgram(ProgramArgs({"disconnect", "-wgfilename", "pipe.conf"}), options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(LogEntryText(r.err),
            "Action execution failed: WireGuard operation failed: Failed to read connection "
            "details from pipe.conf: pipe.conf is a named pipe, not a regular file\n");

  r = RunProgram(ProgramArgs({"status", "-verbose", "-wgfilename", "pipe.conf"}), options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Failed to read WireGuard config: could not open wireguard config file "
                       "pipe.conf: pipe.conf is a named pipe, not a regular file\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(sandbox_.provider.Requests().size() == 1u) << "status asks only for itself";
}

// The new file is a new inode of the running user's, mode 0600 whatever the
// old one was: whoever owned or could read the old file sees no new key.
TEST_F(RecordTest, TheNewFileIsPrivateAndNewWhoeverOwnedTheOldOne) {
  const std::string path = sandbox_.Path("wg0.conf");
  WriteFile(path, kOldFile, 0644);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  const int oldReader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(oldReader, 0);

  ASSERT_EQ(Connect().exitCode, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());

  std::string seen(4096, '\0');
  const ssize_t n = pread(oldReader, seen.data(), seen.size(), 0);
  close(oldReader);
  ASSERT_GE(n, 0);
  seen.resize(static_cast<size_t>(n));
  EXPECT_EQ(seen, kOldFile) << "an old descriptor reads only the old content";
  if (!root) GTEST_SKIP() << "the foreign owner needs root to set up";
}

// A symbolic link is followed where the kernel would follow it: the file it
// names is replaced and the link stays.
TEST_F(RecordTest, ASymbolicLinkIsFollowedAndKept) {
  fs::create_directories(sandbox_.Path("real"));
  WriteFile(sandbox_.Path("real/wg0.conf"), kOldFile);
  fs::create_symlink("real/wg0.conf", sandbox_.Path("wg0.conf"));
  ASSERT_EQ(Connect().exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(sandbox_.Path("wg0.conf")));
  EXPECT_NE(File("real/wg0.conf").find("PrivateKey = "), std::string::npos);
  EXPECT_TRUE(Leftovers(sandbox_.Path("real")).empty());
}

}  // namespace
