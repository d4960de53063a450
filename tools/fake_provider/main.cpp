// fake-provider: the fake provider as a program, for demonstrations and
// trying the client by hand. Serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "fake_provider.h"
#include "wireguard_backend.h"

namespace {

const char kUsage[] =
    "usage: fake-provider [options]\n"
    "  --listen ADDR       IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N            port to listen on (default: any free port)\n"
    "  --state-dir DIR     where ca.pem is written (default: a temporary directory)\n"
    "  --username NAME     account user name (default user@example.com)\n"
    "  --password TEXT     account password (default hunter2-wg)\n"
    "  --realm TEXT        account realm (default quorvix)\n"
    "  --endpoint IP:PORT  WireGuard endpoint handed to clients (default 198.51.100.7:51820)\n"
    "  --wireguard-interface NAME\n"
    "                      admit clients as peers of this real WireGuard interface (with\n"
    "                      `wg`) instead of in memory; --endpoint must be where it listens\n"
    "  --tunnel-address CIDR\n"
    "                      that interface's own address and tunnel network; clients get\n"
    "                      the other addresses in it (default 10.64.0.1/24)\n"
    "  --cert MODE         valid, wrong-host or unknown-ca (default valid)\n"
    "  --quiet             do not log requests\n";

// Exit status 2 marks a usage error, as distinct from 1 for a failure while running.
[[noreturn]] void Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "fake-provider: " << problem << "\n";
  std::cerr << kUsage;
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  FakeProviderOptions options;
  // The program logs by default; only --quiet turns logging off.
  options.log = true;
  WireGuardBackendOptions wireguard;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // The only flag besides help that takes no value. Every other flag uses the next argument.
    if (flag == "--quiet") {
      options.log = false;
      continue;
    }
    // A flag given last, with nothing after it, ends the program here.
    if (i + 1 >= argc) Usage("missing value for " + std::string(flag));
    std::string value = argv[++i];
    if (flag == "--listen") {
      options.address = value;
    } else if (flag == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      // The whole text must be a number: "80x" leaves end on 'x' and is refused. 0 is allowed and
      // means any free port.
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) Usage("bad port " + value);
      options.port = static_cast<std::uint16_t>(port);
    } else if (flag == "--state-dir") {
      options.stateDir = value;
    } else if (flag == "--username") {
      options.account.username = value;
    } else if (flag == "--password") {
      options.account.password = value;
    } else if (flag == "--realm") {
      options.account.realm = value;
    } else if (flag == "--endpoint") {
      options.endpoint = value;
    } else if (flag == "--wireguard-interface") {
      wireguard.interface = value;
    } else if (flag == "--tunnel-address") {
      wireguard.tunnelAddress = value;
    } else if (flag == "--cert") {
      if (value == "valid")
        options.certMode = CertMode::kValid;
      else if (value == "wrong-host")
        options.certMode = CertMode::kWrongHost;
      else if (value == "unknown-ca")
        options.certMode = CertMode::kUnknownCa;
      else
        Usage("unknown certificate mode " + value);
    } else {
      Usage("unknown option " + std::string(flag));
    }
  }

  // Blocked before any thread starts, so that only sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Without this block, either signal's default action would end the process at once and the
  // provider's destructor would never run.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    // A real backend is built only when an interface is named; otherwise the provider keeps peers
    // in memory.
    if (!wireguard.interface.empty()) {
      // The endpoint handed to clients must be where the interface listens, so the --endpoint
      // value is copied over.
      wireguard.endpoint = options.endpoint;
      auto backend = std::make_shared<WireGuardPeerBackend>(wireguard);
      std::printf("fake-provider: peers go to %s (public key %s), endpoint %s\n",
                  wireguard.interface.c_str(), backend->ServerPublicKey().c_str(),
                  wireguard.endpoint.c_str());
      options.backend = std::move(backend);
    }
    FakeProvider provider(options);
    std::printf("fake-provider listening on %s, CA in %s\n", provider.ProxyUrl().c_str(),
                provider.CaFile().c_str());
    // Flushed so that a parent reading stdout through a pipe sees the URL and the CA path before
    // serving starts.
    std::fflush(stdout);
    int signal = 0;
    // Blocks until a stop signal arrives. Leaving the try block then destroys the provider, which
    // stops the server.
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    // Errors from building the backend or the provider end the program with status 1.
    std::cerr << "fake-provider: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
