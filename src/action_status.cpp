// status: the provider's view of this host and, verbosely, the local file
// and the interface.
#include "action.h"

Status validateStatusConfig(const Config&) { return {}; }

Status statusHandler(const Config&) { return Fail("the status action is not available yet"); }
