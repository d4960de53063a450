// list: the account's locations as a table sorted by region and name.
#include "action.h"

Status validateListConfig(const Config& config) {
  if (config.Account.Username.empty() || config.Account.Password.empty()) {
    return Fail(
        "username and password must be provided via config file or environment variables for "
        "'list' action");
  }
  return {};
}

Status listHandler(const Config&) { return Fail("the list action is not available yet"); }
