// One-line hints for the failures where users of the WireGuard tools most
// often get stuck. Each returns the whole line, "Hint: ..." and a newline,
// or "" when the failure is not one of them; the caller prints it right
// after its own line about the failure, which stays as it is.
#pragma once

#include <string>

#include "error.h"

// For a failed `wg-quick up`; `dnsLine` tells whether the file it brought
// up has a DNS line.
std::string WgQuickUpHint(const ErrorValue& runnerError, bool dnsLine);

// For a WireGuard tool that could not be started at all.
std::string MissingToolHint(const ErrorValue& runnerError);

// For a failed `wg show` (possibly retried under sudo), run by root or not.
std::string WgShowHint(const ErrorValue& runnerError, bool root);
