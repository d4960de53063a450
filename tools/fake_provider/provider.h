// The provider's API as a client meets it: the four endpoints, the account
// whose credentials and realm they check, and the WireGuard connections
// registered through them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api.h"
#include "messages.h"
#include "peer_backend.h"

// Two locations that take connections on their own host (under the server
// domain) and two that are reached through the API host by spoke id.
std::vector<LocationInfo> DefaultLocations();

struct Account {
  std::string username = "user@example.com";
  std::string password = "hunter2-wg";
  std::string realm = "quorvix";
  std::vector<LocationInfo> locations = DefaultLocations();
};

struct RegisteredConnection {
  std::string id;
  std::string clientKey;     // Base64, as the client sent it
  std::string presharedKey;  // Base64, as the provider answered it
  std::string url;           // connection URL it was registered under (without the id)
  std::string host;          // host that took it: the API host or a location's own
  std::string spoke;         // spoke id from the URL; empty on a location's own host
  std::string server;        // "Server" of the request body
  std::string location;      // Name of the location it belongs to
  PeerGrant grant;
};

class ProviderLogic {
 public:
  ProviderLogic(Account account, std::shared_ptr<PeerBackend> backend);

  HttpResponse Handle(const HttpRequest& request);

  Account CurrentAccount() const;
  void SetAccount(Account account);
  // A raw body for GET /settings in place of the one made from the account
  // (credentials are still checked); nullopt restores the generated one.
  void SetSettingsBody(std::optional<std::string> body);
  // A raw body for GET /quorvix/connections/self in place of the generated
  // one, which says connected while any connection is registered; nullopt
  // restores that.
  void SetStatusBody(std::optional<std::string> body);
  std::vector<RegisteredConnection> Connections() const;
  // The id the next registered connection gets, in place of a random one,
  // for a test of what the client does with an odd id; used once.
  void SetNextConnectionId(std::string id);

 private:
  HttpResponse Settings(const HttpRequest& request) const;
  HttpResponse Status() const;
  HttpResponse Connect(const HttpRequest& request, const std::string& url,
                       const std::string& spoke);
  HttpResponse Disconnect(const HttpRequest& request, const std::string& url,
                          const std::string& id);
  bool Authorized(const HttpRequest& request) const;

  std::shared_ptr<PeerBackend> backend_;
  mutable std::mutex mu_;
  Account account_;
  std::optional<std::string> settingsBody_;
  std::optional<std::string> statusBody_;
  std::vector<RegisteredConnection> connections_;
  std::optional<std::string> nextId_;
};
