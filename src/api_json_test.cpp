/*
 * Tests the record decoders and the request encoder declared in api_json.h, feeding them JSON text
 * and checking either the decoded fields or the exact error text. The settings tests cover the
 * shared rules: exact or case-insensitive keys, unknown members skipped, null and missing members
 * leaving fields empty, and repeated members applied in order. The error cases pin the message
 * format, whose dotted path uses JSON keys and no array indexes. Connection status, tunnel
 * parameters and request bodies each get a shorter check of their own fields.
 */
#include "api_json.h"

#include <gtest/gtest.h>

namespace {

// A million open brackets would exhaust the call stack of a parser that recursed once per level,
// so both inputs must be handled by tracking depth without recursion.
TEST(DecodeSettings, DeepNestingNeitherCrashesNorRecurses) {
  const size_t depth = 1'000'000;
  std::string open(depth, '[');
  auto unclosed = DecodeSettingsResponse(open);
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().Error(), "unexpected end of JSON input");
  // An ignored member may nest as deep as it likes.
  std::string body = "{\"x\":" + open + std::string(depth, ']') + ",\"realm\":\"r\"}";
  auto settings = DecodeSettingsResponse(body);
  ASSERT_TRUE(settings) << settings.error().Error();
  // Realm follows the deep member, so reading it shows that skipping the ignored value consumed
  // exactly its million matching closers and no more.
  EXPECT_EQ(settings->Realm, "r");
}

TEST(DecodeSettings, FillsEveryFieldFromExactKeys) {
  auto s = DecodeSettingsResponse(R"({
    "realm": "quorvix",
    "vpn": {"locations": [
      {"basename": "b1", "name": "Amsterdam", "hostname": "nl1.example", "hub": "h",
       "spoke_id": "sp1", "protocols": ["wireguard", "openvpn"], "region": "EU",
       "server_type": "p2p", "status": "online"},
      {"name": "Tokyo"}
    ]}})");
  ASSERT_TRUE(s) << s.error().Error();
  EXPECT_EQ(s->Realm, "quorvix");
  ASSERT_EQ(s->VPN.Locations.size(), 2u);
  const LocationInfo& l = s->VPN.Locations[0];
  EXPECT_EQ(l.Basename, "b1");
  EXPECT_EQ(l.Name, "Amsterdam");
  EXPECT_EQ(l.Hostname, "nl1.example");
  EXPECT_EQ(l.Hub, "h");
  EXPECT_EQ(l.SpokeId, "sp1");
  EXPECT_EQ(l.Protocols, (std::vector<std::string>{"wireguard", "openvpn"}));
  EXPECT_EQ(l.Region, "EU");
  EXPECT_EQ(l.ServerType, "p2p");
  EXPECT_EQ(l.Status, "online");
  // The second location gives only a name; every other field stays empty, as the empty Region
  // shows.
  EXPECT_EQ(s->VPN.Locations[1].Name, "Tokyo");
  EXPECT_EQ(s->VPN.Locations[1].Region, "");
}

TEST(DecodeSettings, KeysMatchWithoutRegardToCaseAndUnknownMembersAreIgnored) {
  // "extra" holds a vpn.locations of the wrong type (5) yet decoding succeeds, because unknown
  // members are skipped without being checked against any record. Spoke_ID and NAME reach spoke_id
  // and name by the case-insensitive match.
  auto s = DecodeSettingsResponse(R"({
    "REALM": "r", "extra": {"vpn": {"locations": 5}}, "more": [1, {"a": []}, null],
    "Vpn": {"LOCATIONS": [{"Spoke_ID": "sp", "NAME": "n", "unknown": {"deep": [[[]]]}}]}})");
  ASSERT_TRUE(s) << s.error().Error();
  EXPECT_EQ(s->Realm, "r");
  ASSERT_EQ(s->VPN.Locations.size(), 1u);
  EXPECT_EQ(s->VPN.Locations[0].SpokeId, "sp");
  EXPECT_EQ(s->VPN.Locations[0].Name, "n");
}

TEST(DecodeSettings, NullAndMissingLeaveFieldsEmpty) {
  // Covered here: a top-level null, a null wrapped in blanks, an empty object, null members and a
  // null list, all decoding to empty fields.
  for (std::string body :
       {"null", " null ", "{}", R"({"realm":null,"vpn":null})", R"({"vpn":{"locations":null}})"}) {
    SCOPED_TRACE(body);
    auto s = DecodeSettingsResponse(body);
    ASSERT_TRUE(s) << s.error().Error();
    EXPECT_EQ(s->Realm, "");
    EXPECT_TRUE(s->VPN.Locations.empty());
  }
  // Inside a list, null is an empty element.
  auto s = DecodeSettingsResponse(R"({"vpn":{"locations":[null,{"protocols":["a",null]}]}})");
  ASSERT_TRUE(s) << s.error().Error();
  ASSERT_EQ(s->VPN.Locations.size(), 2u);
  EXPECT_EQ(s->VPN.Locations[0].Name, "");
  // A null string inside a list becomes an empty string, so the element count stays two.
  EXPECT_EQ(s->VPN.Locations[1].Protocols, (std::vector<std::string>{"a", ""}));
}

TEST(DecodeSettings, RepeatedMembersApplyInOrder) {
  auto s = DecodeSettingsResponse(
      R"({"realm":"a","Realm":"b","REALM":null,
          "vpn":{"locations":[{"name":"x"},{"name":"y"}]},"vpn":{"locations":[{"name":"z"}]}})");
  ASSERT_TRUE(s) << s.error().Error();
  // "Realm" overwrote "a" with "b", then "REALM":null left "b" in place, since null never clears a
  // field that is already set.
  EXPECT_EQ(s->Realm, "b");
  // The second "vpn" replaces the whole list rather than appending to it, so only "z" remains.
  ASSERT_EQ(s->VPN.Locations.size(), 1u);
  EXPECT_EQ(s->VPN.Locations[0].Name, "z");
}

TEST(DecodeSettings, WrongTypesAndBadSyntaxFail) {
  // Each message has the form "json: cannot unmarshal <JSON kind> into field <Record>.<dotted
  // keys> of type <type>", or "into value of type" when the top level itself has the wrong kind.
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"realm":5})",
       "json: cannot unmarshal number into field SettingsResponse.realm of type string"},
      {R"({"realm":true})",
       "json: cannot unmarshal bool into field SettingsResponse.realm of type string"},
      {R"({"vpn":[]})",
       "json: cannot unmarshal array into field SettingsResponse.vpn of type VPNInfo"},
      {R"({"vpn":{"locations":{}}})",
       "json: cannot unmarshal object into field SettingsResponse.vpn.locations of type "
       "[]LocationInfo"},
      {R"({"vpn":{"locations":["x"]}})",
       "json: cannot unmarshal string into field SettingsResponse.vpn.locations of type "
       "LocationInfo"},
      {R"({"vpn":{"locations":[{"protocols":"wg"}]}})",
       "json: cannot unmarshal string into field SettingsResponse.vpn.locations.protocols of type "
       "[]string"},
      {R"({"vpn":{"locations":[{"protocols":[1]}]}})",
       "json: cannot unmarshal number into field SettingsResponse.vpn.locations.protocols of type "
       "string"},
      {"[]", "json: cannot unmarshal array into value of type SettingsResponse"},
      {"\"settings\"", "json: cannot unmarshal string into value of type SettingsResponse"},
      {"", "unexpected end of JSON input"},
      {R"({"realm":"r"} trailing)", "invalid character 't' after top-level value"},
      // The first wrong type names the error; the value it sits in is passed over whole.
      {R"({"vpn":[[{"realm":1}]],"realm":true})",
       "json: cannot unmarshal array into field SettingsResponse.vpn of type VPNInfo"},
      // Any syntax error outweighs a wrong type before it.
      {R"({"realm":5,)", "unexpected end of JSON input"},
      {R"({"realm":5} x)", "invalid character 'x' after top-level value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto s = DecodeSettingsResponse(c.body);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Error(), c.message);
  }
}

// Numbers are only ever checked for their syntax: one of any size is fine
// where no field reads it, and wrong like any number where a field does.
TEST(DecodeSettings, HugeNumbersMatterOnlyInMembersThatAreRead) {
  // All three values lie beyond the range of a double: 1.8e308 is above its largest value, the 400
  // sevens are about 7e399, and -1e400 is lower still.
  const std::string digits400(400, '7');
  for (const std::string& number : {std::string("1.8e308"), digits400, std::string("-1e400")}) {
    SCOPED_TRACE(number);
    // The huge number appears three times here: as an unknown top-level member, as an unknown
    // location member, and nested inside an unknown object.
    auto ignored = DecodeSettingsResponse(
        R"({"max_devices":)" + number + R"(,"realm":"r","vpn":{"locations":[{"name":"n","load":)" +
        number + R"(,"extra":{"a":[)" + number + "]}}]}}");
    ASSERT_TRUE(ignored) << ignored.error().Error();
    EXPECT_EQ(ignored->Realm, "r");
    ASSERT_EQ(ignored->VPN.Locations.size(), 1u);
    EXPECT_EQ(ignored->VPN.Locations[0].Name, "n");

    // Region is a read string field, so any number there fails with the type error and never with
    // a range error.
    auto read = DecodeSettingsResponse(R"({"vpn":{"locations":[{"region":)" + number + "}]}}");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Error(),
              "json: cannot unmarshal number into field SettingsResponse.vpn.locations.region of "
              "type string");
    auto flag = DecodeConnectionStatusResponse(R"({"connected":)" + number + "}");
    ASSERT_FALSE(flag);
    EXPECT_EQ(flag.error().Error(),
              "json: cannot unmarshal number into field ConnectionStatusResponse.connected of "
              "type bool");
  }
}

TEST(DecodeSettings, StringEscapesAreDecoded) {
  auto s = DecodeSettingsResponse(R"({"realm":"a\"\\\/\u00e9\ud83d\ude00\t"})");
  ASSERT_TRUE(s) << s.error().Error();
  EXPECT_EQ(s->Realm, "a\"\\/\u00e9\U0001F600\t");
}

// Site tells absence apart from emptiness: missing and null give nullopt, while "" gives a present
// empty string. "Site" matches by case.
TEST(DecodeConnectionStatus, SiteIsPresentOnlyWhenGivenAsText) {
  struct Case {
    std::string body;
    std::optional<std::string> site;
  } cases[] = {
      {R"({"connected":true})", std::nullopt},
      {R"({"site":null})", std::nullopt},
      {R"({"site":""})", ""},
      {R"({"Site":"ams"})", "ams"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto s = DecodeConnectionStatusResponse(c.body);
    ASSERT_TRUE(s) << s.error().Error();
    EXPECT_EQ(s->Site, c.site);
  }
  auto full = DecodeConnectionStatusResponse(
      R"({"connected":true,"country_code":"NL","ip":"192.0.2.7","name":"Amsterdam"})");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->Connected);
  EXPECT_EQ(full->CountryCode, "NL");
  EXPECT_EQ(full->IP, "192.0.2.7");
  EXPECT_EQ(full->Name, "Amsterdam");

  // A quoted "true" is a string and is not turned into a bool.
  auto wrong = DecodeConnectionStatusResponse(R"({"connected":"true"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(
      wrong.error().Error(),
      "json: cannot unmarshal string into field ConnectionStatusResponse.connected of type bool");
}

TEST(DecodeResponseBody, FillsTheTunnelParameters) {
  auto r = DecodeResponseBody(R"({"ConnectionId":"c1",
    "Interface":{"Address":"10.0.0.2","DNS":["10.0.0.1","10.0.0.3"]},
    "Peer":{"PublicKey":"pk","Endpoint":"192.0.2.1:51820","PresharedKey":"psk","nat_fw":true}})");
  ASSERT_TRUE(r) << r.error().Error();
  EXPECT_EQ(r->ConnectionId, "c1");
  EXPECT_EQ(r->Interface.Address, "10.0.0.2");
  EXPECT_EQ(r->Interface.DNS, (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
  EXPECT_EQ(r->Peer.PublicKey, "pk");
  EXPECT_EQ(r->Peer.Endpoint, "192.0.2.1:51820");
  EXPECT_EQ(r->Peer.PresharedKey, "psk");
  EXPECT_TRUE(r->Peer.NATFW);

  // The error path shows NAT_FW as it is written in this body, while the first answer reached the
  // same field through nat_fw.
  auto wrong = DecodeResponseBody(R"({"Peer":{"NAT_FW":"yes"}})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Error(),
            "json: cannot unmarshal string into field ResponseBody.Peer.NAT_FW of type bool");
}

TEST(EncodeRequestBody, CompactWithBothMembersInOrder) {
  // A default request still writes both members, as empty strings, and always puts Server first.
  EXPECT_EQ(EncodeRequestBody({}), R"({"Server":"","ClientKey":""})");
  // The quote is escaped as \", while "/" and "=" are written unchanged.
  EXPECT_EQ(EncodeRequestBody({"nl1", "k\"e/y="}), R"({"Server":"nl1","ClientKey":"k\"e/y="})");
}

}  // namespace
