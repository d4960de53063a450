// The provider's HTTPS API: the process-wide client, the four operations and
// the JSON records that travel in them. Nothing here prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// Host name of the provider's API, fixed at build time.
inline constexpr std::string_view apiHost = QUORVIX_API_HOST;

struct LocationInfo {
  std::string Basename;                // "basename"
  std::string Name;                    // "name"
  std::string Hostname;                // "hostname"
  std::string Hub;                     // "hub"
  std::string SpokeId;                 // "spoke_id"
  std::vector<std::string> Protocols;  // "protocols"
  std::string Region;                  // "region"
  std::string ServerType;              // "server_type"
  std::string Status;                  // "status"
};

struct VPNInfo {
  std::vector<LocationInfo> Locations;  // "locations"
};

struct SettingsResponse {
  std::string Realm;  // "realm"
  VPNInfo VPN;        // "vpn"
};

struct RequestBody {
  std::string Server;     // "Server"
  std::string ClientKey;  // "ClientKey"
};

struct Interface {
  std::string Address;           // "Address"
  std::vector<std::string> DNS;  // "DNS"
};

struct Peer {
  std::string PublicKey;     // "PublicKey"
  std::string Endpoint;      // "Endpoint"
  std::string PresharedKey;  // "PresharedKey"
  bool NATFW = false;        // "NAT_FW"
};

struct ResponseBody {
  std::string ConnectionId;  // "ConnectionId"
  ::Interface Interface;     // "Interface"
  ::Peer Peer;               // "Peer"
};

struct ConnectionStatusResponse {
  bool Connected = false;           // "connected"
  std::string CountryCode;          // "country_code"
  std::string IP;                   // "ip"
  std::string Name;                 // "name"
  std::optional<std::string> Site;  // "site"; absent when missing or null
};

// What a connect request returns: the provider's answer and the URL the
// request went to (which, with the connection id, names the connection).
struct ConnectResult {
  ResponseBody response;
  std::string url;
};

// Gives the process-wide HTTP client its transport; called once by main
// before any handler runs. Sends nothing.
void ConfigureApiClient();

Result<std::string> ApiGetSettingsRaw(const std::string& username, const std::string& password);
Result<SettingsResponse> ApiGetSettings(const std::string& username, const std::string& password);
Result<std::string> ApiGetConnectionSelfRaw();
Result<ConnectResult> ApiWireGuardConnect(const std::string& connectionUrl,
                                          const std::string& spokeId, const std::string& server,
                                          const std::string& clientPublicKey,
                                          const std::string& username, const std::string& password,
                                          const std::string& realm);
// Success holds true: the provider accepted the deletion (204).
Result<bool> ApiWireGuardDisconnect(const std::string& connectionUrl,
                                    const std::string& connectionId,
                                    const std::string& presharedKey);
