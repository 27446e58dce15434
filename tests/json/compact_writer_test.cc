// Compact writing of strings and numbers, the debug texts used in refusals,
// and the round trip of written strings through the reader.
#include "json/compact_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/debug_text.h"
#include "json/record_reader.h"

namespace orvik::json {
namespace {

TEST(AppendString, EscapesOnlyWhatJsonRequires) {
  struct Case {
    const char* rule;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"solidus unescaped", "C:/mods/a.txt", R"("C:/mods/a.txt")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls as lower-case \\u00xx", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL and non-ASCII unchanged", "\x7f\xC3\xA9\xF0\x9F\x98\x80", "\"\x7f\xC3\xA9\xF0\x9F\x98\x80\""},
      {"windows path doubles backslashes", "C:\\mods\\a.txt", R"("C:\\mods\\a.txt")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(AppendString, ReadsBackUnchanged) {
  static constexpr FieldSpec fields[] = {{"s", FieldKind::kString, "a string"}};
  static constexpr RecordSpec spec{"S", fields};
  std::string all;
  for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += std::string("\0\xC3\xA9 \xE2\x82\xAC", 7);
  std::string json = "{";
  append_key(json, "s");
  append_string(json, all);
  json += "}";
  auto r = read_record(json, spec);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(std::get<std::string>(r.value()[0]), all);
}

TEST(AppendNumbers, ShortestDigits) {
  struct Case {
    float in;
    const char* out;
  } floats[] = {
      {1.0f / 3.0f * 100.0f, "33.333336"},
      {2.0f / 3.0f * 100.0f, "66.66667"},
      {100.0f, "100"},
      {0.5f, "0.5"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"},
  };
  for (const auto& c : floats) {
    std::string out;
    append_f32(out, c.in);
    EXPECT_EQ(out, c.out);
  }
  std::string u;
  append_u64(u, 0);
  u.push_back(',');
  append_u64(u, 18446744073709551615ull);
  EXPECT_EQ(u, "0,18446744073709551615");
}

TEST(IsValidUtf8, RefusesMalformedSequences) {
  struct Case {
    std::string in;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xFF", false},
      {"\xC3", false},             // cut short
      {"\xC0\xAF", false},         // overlong
      {"\xE0\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},     // surrogate
      {"\xF4\x90\x80\x80", false}, // above U+10FFFF
      {"a\x80", false},            // lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
}

TEST(DebugText, QuotesStringsWithEscapes) {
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
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in, c.apostrophe), c.out);
}

TEST(DebugText, FloatsInPlainDecimalWithAFraction) {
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
  for (const auto& c : cases) EXPECT_EQ(float_debug_text(c.in), c.out);
}

TEST(DebugText, Float32ForPeopleWithoutFractionWhenWhole) {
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
