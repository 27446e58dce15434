// Compact writing of strings and numbers, and the round trip of written
// strings through the reader.
#include "json/compact_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/record_reader.h"

namespace orvik::json {
namespace {

// Each case pairs an input with its exact output, quotes included, and SCOPED_TRACE prints the
// case's rule next to any failure. The last cases show that bytes from 0x7f up pass through byte
// for byte, so append_string makes no UTF-8 check of its own. The repairing variant tested next is
// the one that does.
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

// r is the three bytes written in place of each byte that cannot begin a character. The count is
// per byte, not per broken sequence: a four-byte lead followed by only two continuation bytes
// gives three replacements, and the x after them is then read as a fresh character.
TEST(AppendRepairedString, EachByteThatBeginsNoCharacterBecomesAReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* rule;
    std::string in;
    std::string out;
  } cases[] = {
      {"valid text written as append_string writes it", "a\"\xC3\xA9\n", "\"a\\\"\xC3\xA9\\n\""},
      {"a byte that begins nothing", "a\xFF" "b", "\"a" + r + "b\""},
      {"a sequence cut short: one for each byte", "\xF0\x9F\x98" "x", "\"" + r + r + r + "x\""},
      {"an overlong form", "\xC0\xAF", "\"" + r + r + "\""},
      {"a surrogate", "\xED\xA0\x80", "\"" + r + r + r + "\""},
      {"escapes still written after a replacement", "\xFF\x01", "\"" + r + "\\u0001\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    std::string out;
    append_repaired_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// The explicit length 7 keeps the leading NUL, where a plain literal would end. Wrapping the text
// as the value of key "s" and reading it back through read_record shows that every escape
// append_string writes decodes to the original bytes.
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

// append_f32 writes the fewest digits that read back as the same float, and whole values get no
// fraction. Infinity and NaN become null, since JSON has no literal for them. append_u64 writes
// the largest u64 in full.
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

// These cases have no rule label, so streaming c.in after the check is what shows which input
// failed.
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

}  // namespace
}  // namespace orvik::json
