#include "action_registry.h"

#include <gtest/gtest.h>

#include "action.h"

TEST(ActionRegistry, HoldsTheFiveActionsInByteOrder) {
  EXPECT_EQ(GetValidActions(),
            (std::vector<std::string>{"connect", "disconnect", "help", "list", "status"}));
  const Action* list = GetAction("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Name, "list");
  EXPECT_EQ(list->Handler, &listHandler);
  EXPECT_EQ(list->Validator, &validateListConfig);
  EXPECT_EQ(GetAction("List"), nullptr);
  EXPECT_EQ(GetAction(""), nullptr);
}

TEST(ActionRegistryDeathTest, RegisteringANameTwiceAborts) {
  EXPECT_DEATH(RegisterAction("status", statusHandler, nullptr),
               "^action with name 'status' is already registered\n$");
}
