// The result type: which side a construction lands on (also when value and
// error have the same type), what each accessor gives on either side, and the
// throw of value() on an error.
#include "base/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace orvik::base {
namespace {

using Text = expected<std::string, std::string>;

TEST(Expected, ConstructionPicksTheSide) {
  struct Case {
    const char* rule;
    Text made;
    bool has_value;
    std::string held;  // the value or the error
  } cases[] = {
      {"a value", Text(std::string("v")), true, "v"},
      {"a value converted on the way", Text("v"), true, "v"},
      {"an error of the same type as the value", Text(unexpected(std::string("e"))), false, "e"},
      {"an error converted on the way", Text(unexpected("e")), false, "e"},
      {"default: a value-initialised value", Text(), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(c.made.has_value(), c.has_value);
    EXPECT_EQ(static_cast<bool>(c.made), c.has_value);
    EXPECT_EQ(c.has_value ? *c.made : c.made.error(), c.held);
  }
}

TEST(Expected, AccessorsOnAValue) {
  Text text("abc");
  EXPECT_EQ(text.value(), "abc");
  EXPECT_EQ(text->size(), 3u);
  EXPECT_EQ(text.value_or("fallback"), "abc");
  text.value() += "d";
  EXPECT_EQ(*text, "abcd");
  EXPECT_EQ(std::move(text).value(), "abcd");
}

TEST(Expected, AccessorsOnAnError) {
  const expected<int, std::error_code> failed = unexpected(std::make_error_code(std::errc::io_error));
  EXPECT_EQ(failed.error(), std::errc::io_error);
  EXPECT_EQ(failed.value_or(7), 7);
  try {
    (void)failed.value();
    ADD_FAILURE() << "value() on an error returned";
  } catch (const bad_expected_access<std::error_code>& e) {
    EXPECT_EQ(e.error(), std::errc::io_error);
  }
  EXPECT_THROW((void)Text(unexpected("e")).value(), bad_expected_access<void>);
}

TEST(Expected, MoveOnlyValuesMoveOut) {
  expected<std::unique_ptr<int>, std::error_code> made = std::make_unique<int>(5);
  std::unique_ptr<int> taken = std::move(made).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 5);
  EXPECT_FALSE(std::is_copy_constructible_v<decltype(made)>);
}

TEST(Expected, ConversionsStayExplicitWhereTheTypesAre) {
  // A value only converts implicitly where T itself would.
  EXPECT_TRUE((std::is_convertible_v<const char*, Text>));
  EXPECT_FALSE((std::is_convertible_v<std::size_t, expected<std::vector<int>, int>>));
  // An error never converts implicitly without unexpected around it.
  EXPECT_FALSE((std::is_convertible_v<std::error_code, expected<int, std::error_code>>));
  EXPECT_TRUE((std::is_convertible_v<unexpected<const char*>, expected<int, std::string>>));
}

}  // namespace
}  // namespace orvik::base
