// The wire records' JSON. How a body becomes a record:
//
//  - ScanJson (json_scan.h) reads the body once and reports what it meets:
//    an object begins, a key, a string, an array ends, ...
//  - RecordFiller receives those reports. Every value it is told about goes
//    to a Place: a typed pointer to the field, list item or record that the
//    value fills, or to Ignored when nothing takes it. A value of the wrong
//    JSON type for its Place fails the decode.
//  - The FieldOf functions, one per record, are the only code that knows
//    the keys: given a record and a key they return the member's Place.
//  - Objects and arrays that fill something open a Frame on a small stack;
//    those that fill nothing are only counted until they close, so an
//    ignored member may nest as deep as it likes at no cost.
//
// A new field is one more entry in its record's FieldOf; a field of a new
// type also needs that type in Place and in the events that may fill it.
// The encoder of the connect request body is at the end.
#include "api_json.h"

#include <iterator>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "json_scan.h"
#include "text.h"

namespace {

// Where a value goes that matches no field.
struct Ignored {};

using Place =
    std::variant<Ignored*, std::string*, std::optional<std::string>*, bool*,
                 std::vector<std::string>*, std::vector<LocationInfo>*, SettingsResponse*, VPNInfo*,
                 LocationInfo*, ResponseBody*, Interface*, Peer*, ConnectionStatusResponse*>;

// The type of each of Place's alternatives as messages name it, in order.
// clang-format off
constexpr std::string_view kTypeNames[] = {
    "", "string", "string", "bool", "[]string", "[]LocationInfo", "SettingsResponse", "VPNInfo",
    "LocationInfo", "ResponseBody", "Interface", "Peer", "ConnectionStatusResponse"};
// clang-format on
static_assert(std::size(kTypeNames) == std::variant_size_v<Place>);

template <class T>
constexpr std::string_view kTypeName = kTypeNames[Place(std::in_place_type<T*>).index()];

// A member of a record: its key as declared and where its value goes.
struct Field {
  std::string_view key;
  Place place;
};

// The field whose key equals the member's key, else the one whose key
// differs from it only in letter case, else none (Ignored).
Field Pick(std::string_view key, std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    if (f.key == key) return f;
  }
  for (const Field& f : fields) {
    if (EqualsIgnoreCase(f.key, key)) return f;
  }
  return {};
}

Field FieldOf(SettingsResponse& r, std::string_view key) {
  return Pick(key, {{"realm", &r.Realm}, {"vpn", &r.VPN}});
}

Field FieldOf(VPNInfo& r, std::string_view key) { return Pick(key, {{"locations", &r.Locations}}); }

Field FieldOf(LocationInfo& r, std::string_view key) {
  return Pick(key, {{"basename", &r.Basename},
                    {"name", &r.Name},
                    {"hostname", &r.Hostname},
                    {"hub", &r.Hub},
                    {"spoke_id", &r.SpokeId},
                    {"protocols", &r.Protocols},
                    {"region", &r.Region},
                    {"server_type", &r.ServerType},
                    {"status", &r.Status}});
}

Field FieldOf(ResponseBody& r, std::string_view key) {
  return Pick(key,
              {{"ConnectionId", &r.ConnectionId}, {"Interface", &r.Interface}, {"Peer", &r.Peer}});
}

Field FieldOf(Interface& r, std::string_view key) {
  return Pick(key, {{"Address", &r.Address}, {"DNS", &r.DNS}});
}

Field FieldOf(Peer& r, std::string_view key) {
  return Pick(key, {{"PublicKey", &r.PublicKey},
                    {"Endpoint", &r.Endpoint},
                    {"PresharedKey", &r.PresharedKey},
                    {"NAT_FW", &r.NATFW}});
}

Field FieldOf(ConnectionStatusResponse& r, std::string_view key) {
  return Pick(key, {{"connected", &r.Connected},
                    {"country_code", &r.CountryCode},
                    {"ip", &r.IP},
                    {"name", &r.Name},
                    {"site", &r.Site}});
}

template <class T>
concept Record = requires(T& record, std::string_view key) { FieldOf(record, key); };

template <class T>
constexpr bool kIsList = false;
template <class T>
constexpr bool kIsList<std::vector<T>> = true;

template <class T>
constexpr bool kIsText =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>;

class RecordFiller final : public JsonEvents {
 public:
  template <Record R>
  explicit RecordFiller(R* root) : root_(root), rootName_(kTypeName<R>) {}

  // The first value of a wrong type, if any.
  const std::optional<std::string>& Error() const { return error_; }

  void BeginObject() override {
    std::visit(
        [&]<class T>(T* place) {
          if constexpr (Record<T>) {
            stack_.push_back({place});
          } else {
            // Ignored or of the wrong type: only its end matters from here.
            Refuse<T>("object");
            ++skipped_;
          }
        },
        Next());
  }

  void Key(std::string_view key) override {
    if (skipped_ > 0) return;
    Frame& top = stack_.back();
    top.member = std::visit(
        [&]<class T>(T* record) -> Field {
          if constexpr (Record<T>) {
            return FieldOf(*record, key);
          } else {
            return {};  // lists have no keys
          }
        },
        top.container);
  }

  void BeginArray() override {
    std::visit(
        [&]<class T>(T* place) {
          if constexpr (kIsList<T>) {
            // A list member replaces what an earlier member of the same name left.
            place->clear();
            stack_.push_back({place});
          } else {
            Refuse<T>("array");
            ++skipped_;
          }
        },
        Next());
  }

  void End() override {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      stack_.pop_back();
    }
  }

  void String(std::string_view value) override {
    std::visit(
        [&]<class T>(T* place) {
          if constexpr (kIsText<T>) {
            *place = std::string(value);
          } else {
            Refuse<T>("string");
          }
        },
        Next());
  }

  void Bool(bool value) override {
    std::visit(
        [&]<class T>(T* place) {
          if constexpr (std::is_same_v<T, bool>) {
            *place = value;
          } else {
            Refuse<T>("bool");
          }
        },
        Next());
  }

  // No field takes a number, so any number is of the wrong type unless it
  // is ignored, however large it is.
  void Number() override {
    std::visit([&]<class T>(T*) { Refuse<T>("number"); }, Next());
  }

  // Null leaves a field as it was; in a list, Next() has added an empty item.
  void Null() override { Next(); }

 private:
  // An object being filled (a record) or an array (a list).
  struct Frame {
    Place container;
    Field member{};  // records: the member whose key came last
  };

  // Where the value that starts now goes. Inside a list that is a new item.
  Place Next() {
    if (skipped_ > 0) return {};
    if (stack_.empty()) return root_;
    const Frame& top = stack_.back();
    return std::visit(
        [&]<class T>(T* container) -> Place {
          if constexpr (kIsList<T>) {
            return &container->emplace_back();
          } else {
            return top.member.place;
          }
        },
        top.container);
  }

  template <class T>
  void Refuse(std::string_view jsonType) {
    if constexpr (!std::is_same_v<T, Ignored>) {
      if (error_) return;
      std::string msg = "json: cannot unmarshal " + std::string(jsonType);
      if (stack_.empty()) {
        msg += " into value of type ";
      } else {
        msg += " into field " + Path() + " of type ";
      }
      error_ = msg + std::string(kTypeName<T>);
    }
  }

  // The keys that lead to the value that starts now, as declared:
  // SettingsResponse.vpn.locations.protocols.
  std::string Path() const {
    std::string path(rootName_);
    for (const Frame& f : stack_) {
      if (!f.member.key.empty()) path += "." + std::string(f.member.key);
    }
    return path;
  }

  Place root_;
  std::string_view rootName_;
  std::vector<Frame> stack_;
  size_t skipped_ = 0;  // containers open inside a value that fills nothing
  std::optional<std::string> error_;
};

template <Record R>
Result<R> Decode(std::string_view body) {
  R record{};
  RecordFiller filler(&record);
  // A syntax error anywhere outweighs a type error before it.
  if (auto err = ScanJson(body, filler)) return Fail(std::move(*err));
  if (filler.Error()) return Fail(*filler.Error());
  return record;
}

}  // namespace

Result<SettingsResponse> DecodeSettingsResponse(std::string_view body) {
  return Decode<SettingsResponse>(body);
}

Result<ResponseBody> DecodeResponseBody(std::string_view body) {
  return Decode<ResponseBody>(body);
}

Result<ConnectionStatusResponse> DecodeConnectionStatusResponse(std::string_view body) {
  return Decode<ConnectionStatusResponse>(body);
}

std::string EncodeRequestBody(const RequestBody& body) {
  nlohmann::ordered_json json;
  json["Server"] = body.Server;
  json["ClientKey"] = body.ClientKey;
  // Invalid UTF-8 would make the encoder throw; replace it instead, as the
  // provider could not read it either way.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
