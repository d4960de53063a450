// The decoders of the provider's answers against every parsing test of
// JSONTestSuite: what JSON accepts must never fail as a syntax error, what
// it rejects must fail, and the rest must end either way without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "api_json.h"
#include "files.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSuite = fs::path(QUORVIX_CONFORMANCE_DIR) / "JSONTestSuite" / "test_parsing";

// Each decoder, reduced to its error: nullopt when the body decoded.
using Decoder = std::function<std::optional<std::string>(std::string_view)>;

template <class Record>
Decoder Reduced(Result<Record> (*decode)(std::string_view)) {
  return [decode](std::string_view body) -> std::optional<std::string> {
    auto r = decode(body);
    if (r) return std::nullopt;
    return r.error().Error();
  };
}

const std::pair<const char*, Decoder> kDecoders[] = {
    {"settings", Reduced(DecodeSettingsResponse)},
    {"connect answer", Reduced(DecodeResponseBody)},
    {"connection status", Reduced(DecodeConnectionStatusResponse)},
};

// A value of the wrong JSON type for a record fails this way, and only
// such a failure may meet well-formed JSON.
bool IsTypeMismatch(const std::string& error) {
  return error.starts_with("json: cannot unmarshal");
}

struct File {
  std::string name;
  std::string body;
};

std::vector<File> Files(char kind) {
  std::vector<File> files;
  for (const auto& entry : fs::directory_iterator(kSuite)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 2 && name[0] == kind && name[1] == '_') {
      files.push_back({name, ReadFile(entry.path().string())});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.name < b.name; });
  return files;
}

// What the first non-blank byte says the top-level value is.
char TopLevel(std::string_view body) {
  size_t i = body.find_first_not_of(" \t\r\n");
  return i == std::string_view::npos ? '\0' : body[i];
}

TEST(JsonConformance, WellFormedBodiesDecodeOrMismatchTheirType) {
  const std::vector<File> files = Files('y');
  ASSERT_EQ(files.size(), 95u) << "conformance data missing under " << kSuite;
  for (const File& f : files) {
    for (const auto& [what, decode] : kDecoders) {
      SCOPED_TRACE(f.name + " as " + what);
      std::optional<std::string> error = decode(f.body);
      switch (TopLevel(f.body)) {
        case '{':
          EXPECT_EQ(error, std::nullopt);
          break;
        case 'n':  // null: an empty record
          EXPECT_EQ(error, std::nullopt);
          break;
        default:
          ASSERT_TRUE(error.has_value());
          EXPECT_TRUE(IsTypeMismatch(*error)) << *error;
      }
      // Any well-formed value is fine where no field reads it.
      EXPECT_EQ(decode("{\"unread\": " + f.body + "}"), std::nullopt) << "as an ignored member";
    }
  }
}

TEST(JsonConformance, MalformedBodiesFail) {
  const std::vector<File> files = Files('n');
  ASSERT_EQ(files.size(), 188u);
  for (const File& f : files) {
    for (const auto& [what, decode] : kDecoders) {
      SCOPED_TRACE(f.name + " as " + what);
      std::optional<std::string> error = decode(f.body);
      ASSERT_TRUE(error.has_value());
      EXPECT_FALSE(IsTypeMismatch(*error)) << *error;
    }
  }
}

TEST(JsonConformance, UndecidedBodiesEndEitherWay) {
  const std::vector<File> files = Files('i');
  ASSERT_EQ(files.size(), 35u);
  for (const File& f : files) {
    for (const auto& [what, decode] : kDecoders) {
      SCOPED_TRACE(f.name + " as " + what);
      // Either outcome is right; the sanitizer build sees a crash or a leak.
      std::optional<std::string> error = decode(f.body);
      if (error) {
        EXPECT_FALSE(error->empty());
      }
    }
  }
}

}  // namespace
