// The provider's answers through the three record decoders, and the
// catalogue and listing built from a settings answer. Whether a body is
// well-formed JSON cannot depend on the record: once any decoder accepts
// it, the others may only refuse a value's type.
#include "action.h"
#include "api_json.h"
#include "fuzz_input.h"
#include "settings.h"

namespace {

template <class Record>
bool SyntaxError(const Result<Record>& r) {
  return !r && !r.error().Error().starts_with("json: cannot unmarshal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = AsText(data, size);
  Result<SettingsResponse> settings = DecodeSettingsResponse(body);
  Result<ResponseBody> connect = DecodeResponseBody(body);
  Result<ConnectionStatusResponse> status = DecodeConnectionStatusResponse(body);
  if (settings || connect || status) {
    FUZZ_CHECK(!SyntaxError(settings) && !SyntaxError(connect) && !SyntaxError(status));
  }
  if (!settings) return 0;
  std::vector<LocationSummary> catalogue = GetLocations(*settings);
  FUZZ_CHECK(catalogue.size() == settings->VPN.Locations.size());
  for (const LocationSummary& l : catalogue) {
    std::optional<LocationSummary> found = GetLocation(catalogue, l.Name);
    FUZZ_CHECK(found && (found->Name == l.Name || found->Server == l.Name));
  }
  SortForListing(catalogue);
  FormatLocationTable(catalogue);
  return 0;
}
