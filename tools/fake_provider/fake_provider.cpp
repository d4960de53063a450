/*
 * Joins a TLS-intercepting ProxyServer to the fake provider's logic. The server checks
 * TunnelAllowed before it accepts a CONNECT, then passes each decrypted request to Handle. Handle
 * records the request, applies the first matching test override, and otherwise answers from
 * logic_, which uses the given backend or a MemoryPeerBackend. The test CA is written into a state
 * directory, and ConfigureEnv or ScopedProviderEnv point clients at it and at the proxy.
 * overrides_ and requests_ are shared between the server's callbacks and the test's calls, and are
 * only touched under mu_.
 */
#include "fake_provider.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "http_client.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the XXXXXX in place, so the pattern becomes the created directory. An empty
// TMPDIR counts as unset.
std::string MakeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fake-provider.XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  return pattern;
}

// An empty override field matches anything. Host comparison ignores case. With pathPrefix, the
// path "/v1/" also matches "/v1/peers".
bool Matches(const Override& o, const HttpRequest& r) {
  std::string path = r.Path();
  return (o.method.empty() || o.method == r.method) &&
         (o.path.empty() || (o.pathPrefix ? path.starts_with(o.path) : path == o.path)) &&
         (o.host.empty() || EqualsIgnoreCase(o.host, r.Host()));
}

}  // namespace

FakeProvider::FakeProvider(FakeProviderOptions options)
    : options_(std::move(options)),
      tls_({std::string(apiHost), "*" + std::string(serverDomainSuffix)}),
      logic_(options_.account, options_.backend
                                   ? options_.backend
                                   : std::make_shared<MemoryPeerBackend>(options_.endpoint)) {
  // Only a directory this object created is removed later. A caller's stateDir is left in place.
  removeStateDir_ = options_.stateDir.empty();
  stateDir_ = removeStateDir_ ? MakeTempDir() : options_.stateDir;
  // A destructor does not run for a partly constructed object, so a failed CA write or server
  // start removes the temporary directory here before rethrowing.
  try {
    fs::create_directories(stateDir_);
    std::ofstream ca(CaFile(), std::ios::trunc);
    ca << tls_.CaPem();
    ca.close();
    if (!ca) throw std::runtime_error("cannot write " + CaFile());
    server_ = std::make_unique<ProxyServer>(
        options_.address, options_.port, tls_,
        [this](std::string_view host, int port) { return TunnelAllowed(host, port); },
        [this](const Tunnel& tunnel, const HttpRequest& request) {
          return Handle(tunnel, request);
        });
  } catch (...) {
    if (removeStateDir_) fs::remove_all(stateDir_);
    throw;
  }
  server_->SetCertMode(options_.certMode);
}

// The server is stopped first, so no handler is running while the state directory is removed. The
// error_code overload keeps the destructor from throwing.
FakeProvider::~FakeProvider() {
  server_.reset();
  std::error_code ignored;
  if (removeStateDir_) fs::remove_all(stateDir_, ignored);
}

std::string FakeProvider::ProxyUrl() const {
  return "http://" + options_.address + ":" + std::to_string(Port());
}

std::string FakeProvider::CaFile() const { return stateDir_ + "/ca.pem"; }

namespace {

// Proxy settings that would route a request past the provider or around it.
constexpr const char* kOtherProxySettings[] = {
    "https_proxy", "http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"};

}  // namespace

void FakeProvider::ConfigureEnv(std::map<std::string, std::string>& env) const {
  // Drops the other proxy variables, including NO_PROXY, so HTTPS_PROXY is the only route clients
  // see.
  for (const char* name : kOtherProxySettings) env.erase(name);
  env["HTTPS_PROXY"] = ProxyUrl();
  env["SSL_CERT_FILE"] = CaFile();
}

// Changes the whole process environment. The values from ConfigureEnv replace any existing ones.
ScopedProviderEnv::ScopedProviderEnv(const FakeProvider& provider) {
  for (const char* name : kOtherProxySettings) unsetenv(name);
  // A certificate directory would be trusted beside the test CA.
  unsetenv("SSL_CERT_DIR");
  std::map<std::string, std::string> env;
  provider.ConfigureEnv(env);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
}

ScopedProviderEnv::~ScopedProviderEnv() {
  unsetenv("HTTPS_PROXY");
  unsetenv("SSL_CERT_FILE");
}

// Reads the current account, changes only its locations, and writes it back through logic_.
void FakeProvider::SetLocations(std::vector<LocationInfo> locations) {
  Account account = logic_.CurrentAccount();
  account.locations = std::move(locations);
  logic_.SetAccount(std::move(account));
}

void FakeProvider::AddOverride(Override override) {
  std::lock_guard lock(mu_);
  overrides_.push_back(std::move(override));
}

void FakeProvider::ClearOverrides() {
  std::lock_guard lock(mu_);
  overrides_.clear();
}

std::vector<RecordedRequest> FakeProvider::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Allows port 443 only, to apiHost or to a name that ends with serverDomainSuffix and is longer
// than it. The suffix on its own is refused.
bool FakeProvider::TunnelAllowed(std::string_view host, int port) const {
  std::string name = AsciiLower(host);
  bool allowed = port == 443 && (name == apiHost || (name.size() > serverDomainSuffix.size() &&
                                                     name.ends_with(serverDomainSuffix)));
  if (!allowed && options_.log) {
    std::fprintf(stderr, "fake-provider: refused CONNECT %s:%d\n", name.c_str(), port);
  }
  return allowed;
}

Answer FakeProvider::Handle(const Tunnel& tunnel, const HttpRequest& request) {
  std::optional<Override> match;
  {
    std::lock_guard lock(mu_);
    // Every request is recorded under the lock before any override is looked for, so overridden
    // requests also show up in Requests().
    RecordedRequest& record = requests_.emplace_back();
    static_cast<HttpRequest&>(record) = request;
    record.connectTarget = tunnel.connectTarget;
    record.sni = tunnel.sni;
    record.tlsConnection = tunnel.number;
    // The first override added wins. A once override is removed after its first match.
    auto it =
        std::ranges::find_if(overrides_, [&](const Override& o) { return Matches(o, request); });
    if (it != overrides_.end()) {
      // The override is copied so it can still be used outside the lock after erasure.
      match = *it;
      if (it->once) overrides_.erase(it);
    }
  }

  Answer answer;
  if (match && match->reply) {
    const Reply& reply = *match->reply;
    // When no reason is given, the reason defaults to the standard phrase for the status.
    answer.response = {reply.status, reply.reason.value_or(std::string(StatusPhrase(reply.status))),
                       reply.headers, reply.body, reply.code};
    bool typed = std::ranges::any_of(
        reply.headers, [](const auto& h) { return EqualsIgnoreCase(h.first, "Content-Type"); });
    // Content-Type defaults to application/json, but only when the body is non-empty and no
    // Content-Type header is given.
    if (!typed && !reply.body.empty())
      answer.response.headers.emplace_back("Content-Type", "application/json");
  } else {
    answer.response = logic_.Handle(request);
  }
  // Delivery settings apply even when an override has no reply, so an override can delay or pad
  // the logic's normal answer.
  if (match) {
    answer.delivery = match->delivery;
    answer.delay = match->delay;
    answer.padBodyTo = match->padBodyTo;
  }
  if (options_.log) {
    std::fprintf(stderr, "fake-provider: %s https://%s%s -> %d\n", request.method.c_str(),
                 request.Host().c_str(), request.target.c_str(), answer.response.status);
  }
  return answer;
}
