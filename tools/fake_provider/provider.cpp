/*
 * Answers the provider's API one request at a time. Handle routes by host, path and method to the
 * settings, status, connect or disconnect handler. These handlers read and change the account, the
 * canned bodies and the registered connections under one mutex. A connection is admitted through
 * the peer backend before it is recorded, and it is removed from the backend when deleted, so the
 * backend and the list stay in step. Status reports the latest connection as if the host were now
 * seen from the far end of its tunnel.
 */
#include "provider.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>

#include "http_client.h"
#include "keys.h"
#include "settings.h"

using nlohmann::json;

namespace {

// Builds a JSON answer carrying the standard phrase for its status.
HttpResponse Json(int status, const json& body) {
  return {status,
          std::string(StatusPhrase(status)),
          {{"Content-Type", "application/json"}},
          body.dump()};
}

HttpResponse Error(int status, const std::string& message) {
  return Json(status, {{"error", message}});
}

// A 405 answer carries an Allow header naming the one method the path accepts.
HttpResponse NotAllowed(const std::string& allow) {
  HttpResponse r = Error(405, "method not allowed");
  r.headers.emplace_back("Allow", allow);
  return r;
}

// Splits the path after its leading slash. "/settings" gives {"settings"}, a trailing slash adds
// an empty last segment, and "" gives no segments.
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

// Everything before the first dot, or the whole host if it has no dot.
std::string FirstLabel(const std::string& host) { return host.substr(0, host.find('.')); }

// Host names here begin with the country's code ("nl-ams-001", "us4").
std::string CountryOf(const std::string& host) {
  // A host that does not start with two letters, such as one beginning with a digit, gets an empty
  // code.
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

// Two locations are served on their own host under serverDomainSuffix, and two sit behind spokes.
// A host whose first label is us4 gets the hub "us4-hub" and the spoke id "us4-spoke".
std::vector<LocationInfo> DefaultLocations() {
  std::string suffix(serverDomainSuffix);
  auto ownHost = [&](std::string host, std::string name, std::string hub) {
    return LocationInfo{.Basename = host + suffix,
                        .Name = std::move(name),
                        .Hostname = host + suffix,
                        .Hub = std::move(hub),
                        .Protocols = {"wireguard"},
                        .Region = "Europe",
                        .ServerType = "wireguard",
                        .Status = "online"};
  };
  auto behindSpoke = [](std::string host, std::string name, std::string region,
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
      ownHost("nl-ams-001", "Amsterdam", "nl-ams"),
      ownHost("de-fra-002", "Frankfurt", "de-fra"),
      behindSpoke("us4.quorvix.net", "New York", "North America", "online"),
      behindSpoke("sg1.quorvix.net", "Singapore", "Asia", "maintenance"),
  };
}

ProviderLogic::ProviderLogic(Account account, std::shared_ptr<PeerBackend> backend)
    : backend_(std::move(backend)), account_(std::move(account)) {}

Account ProviderLogic::CurrentAccount() const {
  std::lock_guard lock(mu_);
  return account_;
}

void ProviderLogic::SetAccount(Account account) {
  std::lock_guard lock(mu_);
  account_ = std::move(account);
}

void ProviderLogic::SetSettingsBody(std::optional<std::string> body) {
  std::lock_guard lock(mu_);
  settingsBody_ = std::move(body);
}

void ProviderLogic::SetStatusBody(std::optional<std::string> body) {
  std::lock_guard lock(mu_);
  statusBody_ = std::move(body);
}

void ProviderLogic::SetNextConnectionId(std::string id) {
  std::lock_guard lock(mu_);
  nextId_ = std::move(id);
}

std::vector<RegisteredConnection> ProviderLogic::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

// Takes no lock itself; each handler locks mu_. Anything unmatched, including every other host,
// gets 404. A matched path with the wrong method gets 405.
HttpResponse ProviderLogic::Handle(const HttpRequest& request) {
  const std::string host = request.Host();
  const std::string path = request.Path();
  const std::vector<std::string> parts = PathSegments(path);
  const std::string& method = request.method;

  if (host == apiHost) {
    if (path == "/settings") return method == "GET" ? Settings(request) : NotAllowed("GET");
    if (path == "/quorvix/connections/self") return method == "GET" ? Status() : NotAllowed("GET");
    // /quorvix/spokes/{spoke}/wg/connections[/{id}]
    if ((parts.size() == 5 || parts.size() == 6) && parts[0] == "quorvix" && parts[1] == "spokes" &&
        !parts[2].empty() && parts[3] == "wg" && parts[4] == "connections") {
      // The collection URL, stored with each connection, so that a deletion only succeeds under
      // the same host and spoke.
      std::string url = "https://" + host + "/quorvix/spokes/" + parts[2] + "/wg/connections";
      // Five segments address the collection; a sixth adds the connection id.
      if (parts.size() == 5)
        return method == "POST" ? Connect(request, url, parts[2]) : NotAllowed("POST");
      return method == "DELETE" ? Disconnect(request, url, parts[5]) : NotAllowed("DELETE");
    }
  } else if (host.ends_with(serverDomainSuffix)) {
    // /quorvix/wg/connections[/{id}] on a location's own host
    if ((parts.size() == 3 || parts.size() == 4) && parts[0] == "quorvix" && parts[1] == "wg" &&
        parts[2] == "connections") {
      std::string url = "https://" + host + "/quorvix/wg/connections";
      // On a location's own host the location is chosen by the host, so no spoke is passed on.
      if (parts.size() == 3)
        return method == "POST" ? Connect(request, url, "") : NotAllowed("POST");
      return method == "DELETE" ? Disconnect(request, url, parts[3]) : NotAllowed("DELETE");
    }
  }
  return Error(404, "not found");
}

// A missing header is an empty optional and never equals the stored text, so absent credentials
// fail. Callers must hold mu_, because this reads account_.
bool ProviderLogic::Authorized(const HttpRequest& request) const {
  return request.Header("Username") == account_.username &&
         request.Header("Password") == account_.password;
}

// A canned body replaces the generated one but still requires credentials.
HttpResponse ProviderLogic::Settings(const HttpRequest& request) const {
  std::lock_guard lock(mu_);
  if (!Authorized(request)) return Error(401, "invalid credentials");
  if (settingsBody_) return {200, "OK", {{"Content-Type", "application/json"}}, *settingsBody_};
  json locations = json::array();
  for (const LocationInfo& l : account_.locations) locations.push_back(LocationJson(l));
  return Json(200, {{"realm", account_.realm}, {"vpn", {{"locations", locations}}}});
}

// Needs no credentials. With no connections, it reports a fixed address that is not connected.
HttpResponse ProviderLogic::Status() const {
  std::lock_guard lock(mu_);
  if (statusBody_) return {200, "OK", {{"Content-Type", "application/json"}}, *statusBody_};
  if (connections_.empty()) {
    return Json(200, {{"connected", false},
                      {"ip", "203.0.113.9"},
                      {"name", "Springfield"},
                      {"country_code", "US"},
                      {"site", nullptr}});
  }
  // Seen from outside, the host now appears where its latest tunnel ends.
  const RegisteredConnection& latest = connections_.back();
  // Behind a spoke, the Server name from the body is the site. On a location's own host, the site
  // is the host's first label: "nl-ams-001" gives country "NL".
  std::string site = latest.server.empty() ? FirstLabel(latest.host) : latest.server;
  return Json(200, {{"connected", true},
                    {"ip", latest.grant.endpoint.substr(0, latest.grant.endpoint.rfind(':'))},
                    {"name", latest.location},
                    {"country_code", CountryOf(site)},
                    {"site", site}});
}

// Checks run in a fixed order, so a request with several faults gets the first one: 401 for
// credentials, 403 for realm, 404 for location, 400 for body, key or server, and 500 for the
// backend.
HttpResponse ProviderLogic::Connect(const HttpRequest& request, const std::string& url,
                                    const std::string& spoke) {
  std::lock_guard lock(mu_);
  if (!Authorized(request)) return Error(401, "invalid credentials");
  if (request.Header("X-QV-Realm") != account_.realm) return Error(403, "wrong realm");

  const std::string host = request.Host();
  auto& locations = account_.locations;
  auto servedHere = [&](const LocationInfo& l) {
    // Without a spoke, the location is the one whose Basename equals this host in any letter case.
    // Behind a spoke, every location with that spoke id qualifies.
    return spoke.empty() ? EqualsIgnoreCase(l.Basename, host) : l.SpokeId == spoke;
  };
  if (std::ranges::none_of(locations, servedHere)) return Error(404, "unknown location");

  // Parsing without exceptions yields a discarded value on bad JSON. That value is not an object,
  // so the request ends in 400.
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("Server") || !body["Server"].is_string() ||
      !body.contains("ClientKey") || !body["ClientKey"].is_string()) {
    return Error(400, "body must be {\"Server\": string, \"ClientKey\": string}");
  }
  std::string server = body["Server"];
  std::string clientKey = body["ClientKey"];
  if (!IsWireGuardKey(clientKey)) return Error(400, "ClientKey is not a WireGuard public key");
  // Behind a spoke the body names which of its servers to use; a location's
  // own host needs no such name.
  auto location = std::ranges::find_if(locations, [&](const LocationInfo& l) {
    // For example, spoke "us4-spoke" with Server "sg1" finds no location, because sg1 belongs to
    // another spoke id.
    return servedHere(l) && (spoke.empty() || FirstLabel(l.Hostname) == server);
  });
  if (location == locations.end()) return Error(400, "unknown server for this spoke");

  // Made before the backend call, because the backend receives it together with the client key.
  std::string presharedKey = Base64Encode(RandomBytes(32));
  auto grant = backend_->AddPeer(clientKey, presharedKey);
  // When the backend refuses the peer, no connection is recorded.
  if (!grant) return Error(500, grant.error());

  RegisteredConnection& c = connections_.emplace_back();
  // A preset id is used for this one connection only; later connections get random ids again.
  std::string id = nextId_ ? std::exchange(nextId_, std::nullopt).value() : RandomId();
  c = {std::move(id), clientKey, presharedKey, url, host, spoke, server, location->Name, *grant};
  return Json(201, {{"ConnectionId", c.id},
                    {"Interface", {{"Address", c.grant.address}, {"DNS", c.grant.dns}}},
                    {"Peer",
                     {{"PublicKey", c.grant.serverPublicKey},
                      {"Endpoint", c.grant.endpoint},
                      {"PresharedKey", presharedKey},
                      {"NAT_FW", false}}}});
}

// The record must match both the URL and the id. The preshared key is checked only after the
// record is found, so an unknown id gets 404 even without the header.
HttpResponse ProviderLogic::Disconnect(const HttpRequest& request, const std::string& url,
                                       const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find_if(
      connections_, [&](const RegisteredConnection& c) { return c.url == url && c.id == id; });
  if (it == connections_.end()) return Error(404, "no such connection");
  if (request.Header("Wireguard-Psk") != it->presharedKey) return Error(403, "wrong preshared key");
  // The peer is removed from the backend before its record is erased, using the client key it was
  // admitted with.
  backend_->RemovePeer(it->clientKey);
  connections_.erase(it);
  return {204, std::string(StatusPhrase(204)), {}, ""};
}
