// The texts that show values to people: strings quoted with escapes, and
// floats in plain decimal.
#include "json/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik::json {
namespace {

TEST(DisplayText, QuotesStringsWithEscapes) {
  struct Case {
    std::string in;
    bool apostrophe;
    std::string out;
  } cases[] = {
      {"a\"b\\c'd", false, R"("a\"b\\c'd")"},
      {"a\"b\\c'd", true, R"("a\"b\\c\'d")"},
      {"D:\\dl\\a.txt", true, R"("D:\\dl\\a.txt")"},
      {std::string("\t\n\r\0\x01\x7f", 6), false, R"("\t\n\r\0\u{1}\u{7f}")"},
      {"\xC3\xA9", false, "\"\xC3\xA9\""},
      {"a\xFF", false, R"("a\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_for_display(c.in, c.apostrophe), c.out);
}

// float64_display_text ends every whole value in ".0", keeps the sign of minus zero and never uses
// an exponent. Large values get the shortest digits padded with zeros.
TEST(DisplayText, FloatsInPlainDecimalWithAFraction) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {18446744073709551616.0, "18446744073709552000.0"},
      {-1234.5678, "-1234.5678"},
  };
  for (const auto& c : cases) EXPECT_EQ(float64_display_text(c.in), c.out);
}

// Whole values lose their fraction. The shortest digits of the rounded float are padded with zeros
// instead of using an exponent, as 1e20f shows.
TEST(DisplayText, Float32ForPeopleWithoutFractionWhenWhole) {
  struct Case {
    float in;
    const char* out;
  } cases[] = {
      {3.0f, "3"},
      {0.25f, "0.25"},
      {16777216.0f, "16777216"},
      {16777217.0f, "16777216"},  // rounds to the nearest float first
      {123456789.0f, "123456790"},
      {1e20f, "100000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(float32_display_text(c.in), c.out);
}

}  // namespace
}  // namespace orvik::json
