#include "provider.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "keys.h"
#include "settings.h"

using nlohmann::json;

namespace {

HttpResponse Json(int status, const json& body) {
  return {status, std::string(StatusPhrase(status)), {{"Content-Type", "application/json"}},
          body.dump()};
}

HttpResponse Error(int status, const std::string& message) {
  return Json(status, {{"error", message}});
}

HttpResponse NotAllowed(const std::string& allow) {
  HttpResponse r = Error(405, "method not allowed");
  r.headers.emplace_back("Allow", allow);
  return r;
}

std::vector<std::string> PathSegments(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string FirstLabel(const std::string& host) { return host.substr(0, host.find('.')); }

// Host names here begin with the country's code ("nl-ams-001", "us4").
std::string CountryOf(const std::string& host) {
  if (host.size() < 2 || !std::isalpha(static_cast<unsigned char>(host[0])) ||
      !std::isalpha(static_cast<unsigned char>(host[1]))) {
    return "";
  }
  std::string code = host.substr(0, 2);
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return code;
}

json LocationJson(const LocationInfo& l) {
  return {{"basename", l.Basename}, {"name", l.Name},
          {"hostname", l.Hostname}, {"hub", l.Hub},
          {"spoke_id", l.SpokeId},  {"protocols", l.Protocols},
          {"region", l.Region},     {"server_type", l.ServerType},
          {"status", l.Status}};
}

}  // namespace

std::vector<LocationInfo> DefaultLocations() {
  std::string suffix(serverDomainSuffix);
  auto own_host = [&](std::string host, std::string name, std::string hub) {
    return LocationInfo{.Basename = host + suffix,
                        .Name = std::move(name),
                        .Hostname = host + suffix,
                        .Hub = std::move(hub),
                        .Protocols = {"wireguard"},
                        .Region = "Europe",
                        .ServerType = "wireguard",
                        .Status = "online"};
  };
  auto behind_spoke = [](std::string host, std::string name, std::string region,
                         std::string status) {
    std::string label = host.substr(0, host.find('.'));
    return LocationInfo{.Basename = host,
                        .Name = std::move(name),
                        .Hostname = host,
                        .Hub = label + "-hub",
                        .SpokeId = label + "-spoke",
                        .Protocols = {"wireguard", "openvpn"},
                        .Region = std::move(region),
                        .ServerType = "standard",
                        .Status = std::move(status)};
  };
  return {
      own_host("nl-ams-001", "Amsterdam", "nl-ams"),
      own_host("de-fra-002", "Frankfurt", "de-fra"),
      behind_spoke("us4.quorvix.net", "New York", "North America", "online"),
      behind_spoke("sg1.quorvix.net", "Singapore", "Asia", "maintenance"),
  };
}

ProviderLogic::ProviderLogic(Account account, std::shared_ptr<PeerBackend> backend)
    : backend_(std::move(backend)), account_(std::move(account)) {}

Account ProviderLogic::account() const {
  std::lock_guard lock(mu_);
  return account_;
}

void ProviderLogic::set_account(Account account) {
  std::lock_guard lock(mu_);
  account_ = std::move(account);
}

void ProviderLogic::set_settings_body(std::optional<std::string> body) {
  std::lock_guard lock(mu_);
  settings_body_ = std::move(body);
}

void ProviderLogic::set_status_body(std::optional<std::string> body) {
  std::lock_guard lock(mu_);
  status_body_ = std::move(body);
}

void ProviderLogic::set_next_connection_id(std::string id) {
  std::lock_guard lock(mu_);
  next_id_ = std::move(id);
}

std::vector<RegisteredConnection> ProviderLogic::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

HttpResponse ProviderLogic::handle(const HttpRequest& request) {
  const std::string host = request.host();
  const std::string path = request.path();
  const std::vector<std::string> parts = PathSegments(path);
  const std::string& method = request.method;

  if (host == apiHost) {
    if (path == "/settings") return method == "GET" ? settings(request) : NotAllowed("GET");
    if (path == "/quorvix/connections/self") return method == "GET" ? status() : NotAllowed("GET");
    // /quorvix/spokes/{spoke}/wg/connections[/{id}]
    if ((parts.size() == 5 || parts.size() == 6) && parts[0] == "quorvix" && parts[1] == "spokes" &&
        !parts[2].empty() && parts[3] == "wg" && parts[4] == "connections") {
      std::string url = "https://" + host + "/quorvix/spokes/" + parts[2] + "/wg/connections";
      if (parts.size() == 5)
        return method == "POST" ? connect(request, url, parts[2]) : NotAllowed("POST");
      return method == "DELETE" ? disconnect(request, url, parts[5]) : NotAllowed("DELETE");
    }
  } else if (host.ends_with(serverDomainSuffix)) {
    // /quorvix/wg/connections[/{id}] on a location's own host
    if ((parts.size() == 3 || parts.size() == 4) && parts[0] == "quorvix" && parts[1] == "wg" &&
        parts[2] == "connections") {
      std::string url = "https://" + host + "/quorvix/wg/connections";
      if (parts.size() == 3)
        return method == "POST" ? connect(request, url, "") : NotAllowed("POST");
      return method == "DELETE" ? disconnect(request, url, parts[3]) : NotAllowed("DELETE");
    }
  }
  return Error(404, "not found");
}

bool ProviderLogic::authorized(const HttpRequest& request) const {
  return request.header("Username") == account_.username &&
         request.header("Password") == account_.password;
}

HttpResponse ProviderLogic::settings(const HttpRequest& request) const {
  std::lock_guard lock(mu_);
  if (!authorized(request)) return Error(401, "invalid credentials");
  if (settings_body_) return {200, "OK", {{"Content-Type", "application/json"}}, *settings_body_};
  json locations = json::array();
  for (const LocationInfo& l : account_.locations) locations.push_back(LocationJson(l));
  return Json(200, {{"realm", account_.realm}, {"vpn", {{"locations", locations}}}});
}

HttpResponse ProviderLogic::status() const {
  std::lock_guard lock(mu_);
  if (status_body_) return {200, "OK", {{"Content-Type", "application/json"}}, *status_body_};
  if (connections_.empty()) {
    return Json(200, {{"connected", false},
                      {"ip", "203.0.113.9"},
                      {"name", "Springfield"},
                      {"country_code", "US"},
                      {"site", nullptr}});
  }
  // Seen from outside, the host now appears where its latest tunnel ends.
  const RegisteredConnection& latest = connections_.back();
  std::string site = latest.server.empty() ? FirstLabel(latest.host) : latest.server;
  return Json(200, {{"connected", true},
                    {"ip", latest.grant.endpoint.substr(0, latest.grant.endpoint.rfind(':'))},
                    {"name", latest.location},
                    {"country_code", CountryOf(site)},
                    {"site", site}});
}

HttpResponse ProviderLogic::connect(const HttpRequest& request, const std::string& url,
                                    const std::string& spoke) {
  std::lock_guard lock(mu_);
  if (!authorized(request)) return Error(401, "invalid credentials");
  if (request.header("X-QV-Realm") != account_.realm) return Error(403, "wrong realm");

  const std::string host = request.host();
  auto& locations = account_.locations;
  auto served_here = [&](const LocationInfo& l) {
    return spoke.empty() ? EqualsIgnoreCase(l.Basename, host) : l.SpokeId == spoke;
  };
  if (std::ranges::none_of(locations, served_here)) return Error(404, "unknown location");

  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("Server") || !body["Server"].is_string() ||
      !body.contains("ClientKey") || !body["ClientKey"].is_string()) {
    return Error(400, "body must be {\"Server\": string, \"ClientKey\": string}");
  }
  std::string server = body["Server"];
  std::string client_key = body["ClientKey"];
  if (!IsWireGuardKey(client_key)) return Error(400, "ClientKey is not a WireGuard public key");
  // Behind a spoke the body names which of its servers to use; a location's
  // own host needs no such name.
  auto location = std::ranges::find_if(locations, [&](const LocationInfo& l) {
    return served_here(l) && (spoke.empty() || FirstLabel(l.Hostname) == server);
  });
  if (location == locations.end()) return Error(400, "unknown server for this spoke");

  std::string preshared_key = Base64Encode(RandomBytes(32));
  auto grant = backend_->add_peer(client_key, preshared_key);
  if (!grant) return Error(500, grant.error());

  RegisteredConnection& c = connections_.emplace_back();
  std::string id = next_id_ ? std::exchange(next_id_, std::nullopt).value() : RandomId();
  c = {std::move(id), client_key, preshared_key, url, host, spoke, server, location->Name, *grant};
  return Json(201, {{"ConnectionId", c.id},
                    {"Interface", {{"Address", c.grant.address}, {"DNS", c.grant.dns}}},
                    {"Peer",
                     {{"PublicKey", c.grant.server_public_key},
                      {"Endpoint", c.grant.endpoint},
                      {"PresharedKey", preshared_key},
                      {"NAT_FW", false}}}});
}

HttpResponse ProviderLogic::disconnect(const HttpRequest& request, const std::string& url,
                                       const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find_if(
      connections_, [&](const RegisteredConnection& c) { return c.url == url && c.id == id; });
  if (it == connections_.end()) return Error(404, "no such connection");
  if (request.header("Wireguard-Psk") != it->preshared_key)
    return Error(403, "wrong preshared key");
  backend_->remove_peer(it->client_key);
  connections_.erase(it);
  return {204, std::string(StatusPhrase(204)), {}, ""};
}
