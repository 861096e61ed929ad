/*
 * Checks setting, defaulting, removing and refusing variables, then local time under a changed TZ.
 * The tests share the real process environment and the name SB_ENV_TEST, so each one that sets it
 * also removes it before ending.
 */
#include "platform/fs/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace sb {
namespace {

// The marker keeps an absent variable distinct from one set to an empty text.
std::string value_of(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "<unset>";
}

TEST(Environment, SetReplaceDefaultAndUnset) {
  ASSERT_EQ(env_unset("SB_ENV_TEST"), 0);
  EXPECT_EQ(value_of("SB_ENV_TEST"), "<unset>");
  EXPECT_EQ(env_unset("SB_ENV_TEST"), 0) << "removing an absent variable";
  EXPECT_EQ(env_set_default("SB_ENV_TEST", "first"), 0);
  EXPECT_EQ(value_of("SB_ENV_TEST"), "first");
  EXPECT_EQ(env_set_default("SB_ENV_TEST", "second"), 0);
  EXPECT_EQ(value_of("SB_ENV_TEST"), "first") << "a default never replaces";
  EXPECT_EQ(env_set("SB_ENV_TEST", "a=b;c d"), 0);
  EXPECT_EQ(value_of("SB_ENV_TEST"), "a=b;c d");
  EXPECT_EQ(env_unset("SB_ENV_TEST"), 0);
  EXPECT_EQ(value_of("SB_ENV_TEST"), "<unset>");
}

TEST(Environment, BadNamesAndValuesAreRefused) {
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // deduce.
  for (const char* name : {static_cast<const char*>(nullptr), "", "A=B", "=C"}) {
    EXPECT_EQ(env_set(name, "x"), -1) << (name ? name : "null");
    EXPECT_EQ(env_set_default(name, "x"), -1);
    EXPECT_EQ(env_unset(name), -1);
  }
  EXPECT_EQ(env_set("SB_ENV_TEST", nullptr), -1);
  EXPECT_EQ(value_of("SB_ENV_TEST"), "<unset>");
}

TEST(Environment, EmptyValue) {
  ASSERT_EQ(env_set("SB_ENV_TEST", ""), 0);
#if defined(_WIN32)
  EXPECT_EQ(value_of("SB_ENV_TEST"), "<unset>") << "Windows keeps no empty variable";
#else
  EXPECT_EQ(value_of("SB_ENV_TEST"), "");
#endif
  env_unset("SB_ENV_TEST");
}

// The C runtime's local time follows TZ once it is applied: one hour east of GMT.
TEST(Environment, TimeZoneIsApplied) {
  const char* saved = std::getenv("TZ");
  // The value is copied because changing TZ can invalidate the pointer getenv gave.
  const std::string old = saved != nullptr ? saved : "";
  const std::time_t noon = 12 * 3600;
  ASSERT_EQ(env_set("TZ", "GMT0"), 0);
  env_apply_time_zone();
  EXPECT_EQ(std::localtime(&noon)->tm_hour, 12);
  // In a POSIX TZ text the number is added to local time to reach GMT, so -1 lies east and noon
  // becomes 13.
  ASSERT_EQ(env_set("TZ", "CET-1"), 0);
  env_apply_time_zone();
  EXPECT_EQ(std::localtime(&noon)->tm_hour, 13);
  std::tm local;
  // The fill ensures that the fields checked below were really written.
  std::memset(&local, 0x42, sizeof local);
  ASSERT_EQ(env_local_time(noon, &local), 0);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_min, 0);
  // tm_year counts from 1900, so 70 is 1970.
  EXPECT_EQ(local.tm_year, 70);
  EXPECT_EQ(local.tm_yday, 0);
  EXPECT_EQ(env_local_time(noon, nullptr), -1);
  if (saved != nullptr) {
    env_set("TZ", old.c_str());
  } else {
    env_unset("TZ");
  }
  // Restoring the variable alone would leave the runtime on the test's zone.
  env_apply_time_zone();
}

}  // namespace
}  // namespace sb
