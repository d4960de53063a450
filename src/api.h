// The provider's HTTPS API: the process-wide client, the four operations and
// their JSON records.
#pragma once

// Gives the process-wide HTTP client its transport; called once by main
// before any handler runs.
void ConfigureApiClient();
