#include "action_registry.h"

#include <gtest/gtest.h>

#include "action.h"

// Each word reaches the checks of its own action, and the words come out in
// byte order. What each word's handler does, the program-level tests show.
TEST(ActionRegistry, EachWordChecksWhatItsActionNeeds) {
  const Config empty;
  const struct {
    std::string word;
    std::string error;  // of the validator on an empty Config
  } cases[] = {
      {"connect",
       "username and password must be provided via config file or environment variables"},
      {"disconnect", "wireguard config filename must be provided for 'disconnect' action"},
      {"help", ""},
      {"list",
       "username and password must be provided via config file or environment variables for "
       "'list' action"},
      {"status", ""},
  };
  std::vector<std::string> words;
  for (const auto& c : cases) {
    words.push_back(c.word);
    const Action* action = GetAction(c.word);
    ASSERT_NE(action, nullptr) << c.word;
    EXPECT_EQ(action->Name, c.word);
    Status checked = action->Validator ? action->Validator(empty) : Status{};
    EXPECT_EQ(checked ? "" : checked.error().Error(), c.error) << c.word;
  }
  EXPECT_EQ(GetValidActions(), words);
  EXPECT_EQ(GetAction("List"), nullptr);
  EXPECT_EQ(GetAction(""), nullptr);
}

TEST(ActionRegistryDeathTest, RegisteringANameTwiceAborts) {
  EXPECT_DEATH(RegisterAction("status", statusHandler, nullptr),
               "^action with name 'status' is already registered\n$");
}
