/*
 * Checks that SemanticVersion::parse accepts only major.minor.patch with optional pre-release and
 * build parts, and rejects leading zeros and empty parts.
 */
#include <gtest/gtest.h>

#include "shell/semantic_version.h"

namespace orvik::shell {
namespace {

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  struct Case {
    const char* text;
    bool ok;
    SemanticVersion expected;
  };
  const Case cases[] = {
      {"0.1.0", true, {0, 1, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.2.3-beta.1+build5", true, {1, 2, 3, "beta.1", "build5"}},
      {"1.2", false, {}},
      {"01.2.3", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.x", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto v = SemanticVersion::parse(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (v) {
      EXPECT_EQ(*v, c.expected) << c.text;
      // Round trip: parsed fields print back to the exact input text.
      EXPECT_EQ(v->to_string(), c.text);
    }
  }
}

}  // namespace
}  // namespace orvik::shell
