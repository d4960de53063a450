#include "api.h"

void ConfigureApiClient() {}
