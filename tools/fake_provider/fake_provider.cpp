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

std::string MakeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fake-provider.XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  return pattern;
}

bool Matches(const Override& o, const HttpRequest& r) {
  std::string path = r.path();
  return (o.method.empty() || o.method == r.method) &&
         (o.path.empty() || (o.path_prefix ? path.starts_with(o.path) : path == o.path)) &&
         (o.host.empty() || EqualsIgnoreCase(o.host, r.host()));
}

}  // namespace

FakeProvider::FakeProvider(FakeProviderOptions options)
    : options_(std::move(options)),
      tls_({std::string(apiHost), "*" + std::string(serverDomainSuffix)}),
      logic_(options_.account, options_.backend
                                   ? options_.backend
                                   : std::make_shared<MemoryPeerBackend>(options_.endpoint)) {
  remove_state_dir_ = options_.state_dir.empty();
  state_dir_ = remove_state_dir_ ? MakeTempDir() : options_.state_dir;
  try {
    fs::create_directories(state_dir_);
    std::ofstream ca(ca_file(), std::ios::trunc);
    ca << tls_.ca_pem();
    ca.close();
    if (!ca) throw std::runtime_error("cannot write " + ca_file());
    server_ = std::make_unique<ProxyServer>(
        options_.address, options_.port, tls_,
        [this](std::string_view host, int port) { return tunnel_allowed(host, port); },
        [this](const Tunnel& tunnel, const HttpRequest& request) {
          return handle(tunnel, request);
        });
  } catch (...) {
    if (remove_state_dir_) fs::remove_all(state_dir_);
    throw;
  }
  server_->set_cert_mode(options_.cert_mode);
}

FakeProvider::~FakeProvider() {
  server_.reset();
  std::error_code ignored;
  if (remove_state_dir_) fs::remove_all(state_dir_, ignored);
}

std::string FakeProvider::proxy_url() const {
  return "http://" + options_.address + ":" + std::to_string(port());
}

std::string FakeProvider::ca_file() const { return state_dir_ + "/ca.pem"; }

void FakeProvider::configure_env(std::map<std::string, std::string>& env) const {
  for (const char* name : {"https_proxy", "http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy",
                           "NO_PROXY", "no_proxy"}) {
    env.erase(name);
  }
  env["HTTPS_PROXY"] = proxy_url();
  env["SSL_CERT_FILE"] = ca_file();
}

void FakeProvider::set_locations(std::vector<LocationInfo> locations) {
  Account account = logic_.account();
  account.locations = std::move(locations);
  logic_.set_account(std::move(account));
}

void FakeProvider::add_override(Override override) {
  std::lock_guard lock(mu_);
  overrides_.push_back(std::move(override));
}

void FakeProvider::clear_overrides() {
  std::lock_guard lock(mu_);
  overrides_.clear();
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakeProvider::tunnel_allowed(std::string_view host, int port) const {
  std::string name = AsciiLower(host);
  bool allowed = port == 443 && (name == apiHost || (name.size() > serverDomainSuffix.size() &&
                                                     name.ends_with(serverDomainSuffix)));
  if (!allowed && options_.log) {
    std::fprintf(stderr, "fake-provider: refused CONNECT %s:%d\n", name.c_str(), port);
  }
  return allowed;
}

Answer FakeProvider::handle(const Tunnel& tunnel, const HttpRequest& request) {
  std::optional<Override> match;
  {
    std::lock_guard lock(mu_);
    RecordedRequest& record = requests_.emplace_back();
    static_cast<HttpRequest&>(record) = request;
    record.connect_target = tunnel.connect_target;
    record.sni = tunnel.sni;
    record.tls_connection = tunnel.number;
    auto it =
        std::ranges::find_if(overrides_, [&](const Override& o) { return Matches(o, request); });
    if (it != overrides_.end()) {
      match = *it;
      if (it->once) overrides_.erase(it);
    }
  }

  Answer answer;
  if (match && match->reply) {
    const Reply& reply = *match->reply;
    answer.response = {reply.status, reply.reason.value_or(std::string(StatusPhrase(reply.status))),
                       reply.headers, reply.body, reply.code};
    bool typed = std::ranges::any_of(
        reply.headers, [](const auto& h) { return EqualsIgnoreCase(h.first, "Content-Type"); });
    if (!typed && !reply.body.empty())
      answer.response.headers.emplace_back("Content-Type", "application/json");
  } else {
    answer.response = logic_.handle(request);
  }
  if (match) {
    answer.delivery = match->delivery;
    answer.delay = match->delay;
    answer.pad_body_to = match->pad_body_to;
  }
  if (options_.log) {
    std::fprintf(stderr, "fake-provider: %s https://%s%s -> %d\n", request.method.c_str(),
                 request.host().c_str(), request.target.c_str(), answer.response.status);
  }
  return answer;
}
