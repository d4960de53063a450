// The wire records' JSON: one decoder for every record, driven by a small
// table of fields per record, and the encoder of the connect request body.
#include <nlohmann/json.hpp>
#include <span>

#include "api.h"
#include "json_syntax.h"
#include "text.h"

namespace {

enum class Slot { Text, OptionalText, Bool, TextList, Record, RecordList };

struct RecordLayout;

struct FieldLayout {
  std::string_view key;
  Slot slot;
  void* (*at)(void* record);              // the field inside its record
  const RecordLayout* record = nullptr;     // Record, RecordList: the nested record
  void* (*append)(void* list) = nullptr;  // lists: adds an empty element, returns it
  void (*clear)(void* list) = nullptr;    // lists: removes all elements
};

struct RecordLayout {
  std::string_view name;  // shown in type errors
  std::span<const FieldLayout> fields;
};

template <class>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <auto M>
void* fieldAt(void* record) {
  return &(static_cast<typename MemberOf<decltype(M)>::Class*>(record)->*M);
}

template <class List>
void* appendTo(void* list) {
  return &static_cast<List*>(list)->emplace_back();
}

template <class List>
void clearList(void* list) {
  static_cast<List*>(list)->clear();
}

template <class T>
constexpr bool isList = false;
template <class T>
constexpr bool isList<std::vector<T>> = true;

template <auto M>
constexpr FieldLayout field(std::string_view key, Slot slot, const RecordLayout* record = nullptr) {
  using T = typename MemberOf<decltype(M)>::Type;
  FieldLayout f{key, slot, &fieldAt<M>, record};
  if constexpr (isList<T>) {
    f.append = &appendTo<T>;
    f.clear = &clearList<T>;
  }
  return f;
}

constexpr FieldLayout kLocationInfoFields[] = {
    field<&LocationInfo::Basename>("basename", Slot::Text),
    field<&LocationInfo::Name>("name", Slot::Text),
    field<&LocationInfo::Hostname>("hostname", Slot::Text),
    field<&LocationInfo::Hub>("hub", Slot::Text),
    field<&LocationInfo::SpokeId>("spoke_id", Slot::Text),
    field<&LocationInfo::Protocols>("protocols", Slot::TextList),
    field<&LocationInfo::Region>("region", Slot::Text),
    field<&LocationInfo::ServerType>("server_type", Slot::Text),
    field<&LocationInfo::Status>("status", Slot::Text),
};
constexpr RecordLayout kLocationInfo{"LocationInfo", kLocationInfoFields};

constexpr FieldLayout kVPNInfoFields[] = {
    field<&VPNInfo::Locations>("locations", Slot::RecordList, &kLocationInfo),
};
constexpr RecordLayout kVPNInfo{"VPNInfo", kVPNInfoFields};

constexpr FieldLayout kSettingsResponseFields[] = {
    field<&SettingsResponse::Realm>("realm", Slot::Text),
    field<&SettingsResponse::VPN>("vpn", Slot::Record, &kVPNInfo),
};
constexpr RecordLayout kSettingsResponse{"SettingsResponse", kSettingsResponseFields};

constexpr FieldLayout kInterfaceFields[] = {
    field<&Interface::Address>("Address", Slot::Text),
    field<&Interface::DNS>("DNS", Slot::TextList),
};
constexpr RecordLayout kInterface{"Interface", kInterfaceFields};

constexpr FieldLayout kPeerFields[] = {
    field<&Peer::PublicKey>("PublicKey", Slot::Text),
    field<&Peer::Endpoint>("Endpoint", Slot::Text),
    field<&Peer::PresharedKey>("PresharedKey", Slot::Text),
    field<&Peer::NATFW>("NAT_FW", Slot::Bool),
};
constexpr RecordLayout kPeer{"Peer", kPeerFields};

constexpr FieldLayout kResponseBodyFields[] = {
    field<&ResponseBody::ConnectionId>("ConnectionId", Slot::Text),
    field<&ResponseBody::Interface>("Interface", Slot::Record, &kInterface),
    field<&ResponseBody::Peer>("Peer", Slot::Record, &kPeer),
};
constexpr RecordLayout kResponseBody{"ResponseBody", kResponseBodyFields};

constexpr FieldLayout kConnectionStatusFields[] = {
    field<&ConnectionStatusResponse::Connected>("connected", Slot::Bool),
    field<&ConnectionStatusResponse::CountryCode>("country_code", Slot::Text),
    field<&ConnectionStatusResponse::IP>("ip", Slot::Text),
    field<&ConnectionStatusResponse::Name>("name", Slot::Text),
    field<&ConnectionStatusResponse::Site>("site", Slot::OptionalText),
};
constexpr RecordLayout kConnectionStatusResponse{"ConnectionStatusResponse",
                                               kConnectionStatusFields};

// No record has two keys that differ only in letter case, so "exact match
// first, then without regard to case" comes down to one folded comparison.
const FieldLayout* findField(const RecordLayout& layout, std::string_view key) {
  for (const FieldLayout& f : layout.fields) {
    if (EqualsIgnoreCase(f.key, key)) return &f;
  }
  return nullptr;
}

// Fills a record from the parser's events as they come, in document order,
// so that no tree of the body is built and members that match no field are
// passed over without being kept. Nesting is tracked on a heap stack.
class RecordBuilder {
 public:
  using Json = nlohmann::json;

  RecordBuilder(const RecordLayout& layout, void* record) : rootLayout_(layout), root_(record) {}

  const std::optional<std::string>& error() const { return error_; }

  bool null() {
    Target t = target();
    // null leaves a field as it was; in a list it is an empty element.
    if (t.kind == Target::TextItem || t.kind == Target::RecordItem) t.field->append(t.place);
    return true;
  }
  bool boolean(bool value) {
    Target t = target();
    if (t.kind == Target::Ignore) return true;
    if (t.kind != Target::Field || t.field->slot != Slot::Bool) return mismatch("bool", t);
    *static_cast<bool*>(t.place) = value;
    return true;
  }
  bool number_integer(Json::number_integer_t) { return number(); }
  bool number_unsigned(Json::number_unsigned_t) { return number(); }
  bool number_float(Json::number_float_t, const std::string&) { return number(); }
  bool string(std::string& value) {
    Target t = target();
    if (t.kind == Target::Ignore) return true;
    if (t.kind == Target::TextItem) {
      *static_cast<std::string*>(t.field->append(t.place)) = std::move(value);
      return true;
    }
    if (t.kind == Target::Field && t.field->slot == Slot::Text) {
      *static_cast<std::string*>(t.place) = std::move(value);
      return true;
    }
    if (t.kind == Target::Field && t.field->slot == Slot::OptionalText) {
      *static_cast<std::optional<std::string>*>(t.place) = std::move(value);
      return true;
    }
    return mismatch("string", t);
  }
  bool binary(Json::binary_t&) { return mismatch("binary", target()); }

  bool start_object(std::size_t) {
    Target t = target();
    switch (t.kind) {
      case Target::Ignore: return skip();
      case Target::Root:
        frames_.push_back({Frame::Object, &rootLayout_, root_, nullptr, std::string(rootLayout_.name)});
        return true;
      case Target::RecordItem:
        frames_.push_back({Frame::Object, t.field->record, t.field->append(t.place), nullptr,
                           t.path()});
        return true;
      case Target::Field:
        if (t.field->slot != Slot::Record) break;
        frames_.push_back({Frame::Object, t.field->record, t.place, nullptr, t.path()});
        return true;
      case Target::TextItem: break;
    }
    return mismatch("object", t);
  }
  bool key(std::string& key) {
    Frame& top = frames_.back();
    if (top.kind == Frame::Object) top.pending = findField(*top.layout, key);
    return true;
  }
  bool end_object() { return close(); }

  bool start_array(std::size_t) {
    Target t = target();
    if (t.kind == Target::Ignore) return skip();
    if (t.kind == Target::Field &&
        (t.field->slot == Slot::TextList || t.field->slot == Slot::RecordList)) {
      // A list member replaces what an earlier member of the same name left.
      t.field->clear(t.place);
      frames_.push_back({Frame::List, nullptr, t.place, t.field, t.path()});
      return true;
    }
    return mismatch("array", t);
  }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // The syntax has been checked before; this is only a safety net.
    if (!error_) error_ = "invalid JSON at offset " + std::to_string(position);
    return false;
  }

 private:
  struct Frame {
    enum Kind { Object, List, Skip } kind;
    const RecordLayout* layout;  // Object: the record's fields
    void* place;             // Object: the record; List: the list
    // Object: the field the next value fills (null: a member that is passed
    // over); List: the list's own field.
    const FieldLayout* pending;
    std::string path;  // for messages: SettingsResponse.vpn.locations
    size_t depth = 0;  // Skip: containers open inside the passed-over value
  };

  // Where the value that starts now goes.
  struct Target {
    enum Kind { Ignore, Root, Field, TextItem, RecordItem } kind;
    const FieldLayout* field = nullptr;
    void* place = nullptr;  // Field: the field; items: the list
    const std::string* base = nullptr;  // path of the enclosing record or list
    std::string_view key;               // the field's key, when the value fills a field

    // For messages and nested frames only, so a member costs no allocation.
    std::string path() const {
      if (base == nullptr) return "";
      return key.empty() ? *base : *base + "." + std::string(key);
    }
  };

  Target target() const {
    if (frames_.empty()) return {Target::Root, nullptr, root_, nullptr, {}};
    const Frame& top = frames_.back();
    switch (top.kind) {
      case Frame::Skip: return {Target::Ignore, nullptr, nullptr, nullptr, {}};
      case Frame::List:
        return {top.pending->slot == Slot::TextList ? Target::TextItem : Target::RecordItem,
                top.pending, top.place, &top.path, {}};
      case Frame::Object:
        if (top.pending == nullptr) return {Target::Ignore, nullptr, nullptr, nullptr, {}};
        return {Target::Field, top.pending, top.pending->at(top.place),
                &top.path, top.pending->key};
    }
    return {Target::Ignore, nullptr, nullptr, nullptr, {}};
  }

  // The field's type as a reader of the message knows it: string, bool,
  // []string, Peer, []LocationInfo.
  static std::string typeName(const Target& t) {
    if (t.kind == Target::TextItem) return "string";
    if (t.kind == Target::RecordItem) return std::string(t.field->record->name);
    switch (t.field->slot) {
      case Slot::Text:
      case Slot::OptionalText: return "string";
      case Slot::Bool: return "bool";
      case Slot::TextList: return "[]string";
      case Slot::Record: return std::string(t.field->record->name);
      case Slot::RecordList: return "[]" + std::string(t.field->record->name);
    }
    return "";
  }

  bool mismatch(std::string_view jsonType, const Target& t) {
    std::string msg = "json: cannot unmarshal " + std::string(jsonType);
    if (t.kind == Target::Root) {
      msg += " into value of type " + std::string(rootLayout_.name);
    } else {
      msg += " into field " + t.path() + " of type " + typeName(t);
    }
    error_ = std::move(msg);
    return false;
  }

  bool number() {
    Target t = target();
    return t.kind == Target::Ignore || mismatch("number", t);
  }

  bool skip() {
    if (!frames_.empty() && frames_.back().kind == Frame::Skip) {
      ++frames_.back().depth;
    } else {
      frames_.push_back({Frame::Skip, nullptr, nullptr, nullptr, {}, 1});
    }
    return true;
  }

  bool close() {
    Frame& top = frames_.back();
    if (top.kind == Frame::Skip && --top.depth > 0) return true;
    frames_.pop_back();
    return true;
  }

  const RecordLayout& rootLayout_;
  void* root_;
  std::vector<Frame> frames_;
  std::optional<std::string> error_;
};

template <class Record>
Result<Record> decode(std::string_view body, const RecordLayout& layout) {
  if (auto err = CheckJsonSyntax(body)) return Fail(std::move(*err));
  Record record{};
  RecordBuilder builder(layout, &record);
  try {
    if (!nlohmann::json::sax_parse(body, &builder)) {
      return Fail(builder.error().value_or("invalid JSON"));
    }
  } catch (const std::exception&) {
    // The parser reports through parse_error; this only guards against a
    // throw from a library path that does not.
    return Fail(builder.error().value_or("invalid JSON"));
  }
  return record;
}

}  // namespace

Result<SettingsResponse> DecodeSettingsResponse(std::string_view body) {
  return decode<SettingsResponse>(body, kSettingsResponse);
}

Result<ResponseBody> DecodeResponseBody(std::string_view body) {
  return decode<ResponseBody>(body, kResponseBody);
}

Result<ConnectionStatusResponse> DecodeConnectionStatusResponse(std::string_view body) {
  return decode<ConnectionStatusResponse>(body, kConnectionStatusResponse);
}

std::string EncodeRequestBody(const RequestBody& body) {
  nlohmann::ordered_json json;
  json["Server"] = body.Server;
  json["ClientKey"] = body.ClientKey;
  // Invalid UTF-8 would make the encoder throw; replace it instead, as the
  // provider could not read it either way.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
