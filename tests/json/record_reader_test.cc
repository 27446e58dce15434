// The strict record reader: accepted forms and every refusal with its position,
// on a small record that has one field of each kind.
#include "json/record_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvik::json {
namespace {

// The third member of each FieldSpec is the wording used after "expected" in type errors for that
// field, as the refusal tests show ("expected a string", "expected u64"). The order of the entries
// is the element order of the array form, and also the order in which missing fields are looked
// for.
constexpr FieldSpec kProbeFields[] = {
    {"name", FieldKind::kString, "a string"},
    {"size", FieldKind::kU64, "u64"},
    {"data", FieldKind::kByteArray, "a sequence"},
};
// The name appears in messages as "struct Probe", and the entry count gives the "3 elements" of
// length errors.
constexpr RecordSpec kProbe{"Probe", kProbeFields};

using Bytes = std::vector<std::uint8_t>;

// One accepted text with the decoded value expected for each of the three fields.
struct Accepted {
  const char* rule;
  std::string text;
  std::string name;
  std::uint64_t size;
  Bytes data;
};

// Whatever the form or the key order, the result is indexed by field order, so index 0 holds name,
// 1 size and 2 data. Only keys named in the spec are checked for duplicates. An unknown key is
// skipped together with its whole value, however nested, and may appear more than once. Keys match
// exactly, so "Name" is simply one more unknown key.
TEST(ReadRecord, AcceptsObjectAndArrayForms) {
  const Accepted cases[] = {
      {"object in field order", R"({"name":"x","size":5,"data":[1,2]})", "x", 5, {1, 2}},
      {"keys in any order, unknown keys of any type skipped",
       R"({"data":[],"zz":{"a":[1,{"b":null}],"c":"s"},"size":0,"q":true,"name":""})", "", 0, {}},
      {"an unknown key may repeat", R"({"x":1,"x":[2],"name":"n","size":1,"data":[]})", "n", 1, {}},
      {"keys are case-sensitive", R"({"Name":"y","name":"x","size":1,"data":[]})", "x", 1, {}},
      {"array form", R"(["x",18446744073709551615,[0,255]])", "x", 18446744073709551615ull, {0, 255}},
      {"white space around and between tokens", " \n\t{ \"name\" : \"a\" ,\r\n\"size\":1,\"data\":[ 7 ]} \r\n",
       "a", 1, {7}},
      {"escapes decoded", R"({"name":"a\"\\\/\u00e9\ud83d\ude00\n","size":1,"data":[]})",
       "a\"\\/\xC3\xA9\xF0\x9F\x98\x80\n", 1, {}},
      {"a byte array of any length", R"({"name":"","size":0,"data":[0,1,2,3,4,5,6,7,8,9,10,200]})", "", 0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto r = read_record(c.text, kProbe);
    // ASSERT_TRUE ends the test at an unexpected refusal, so r.value() is only read when a record
    // came back. Its message is the reader's own error text.
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(std::get<std::string>(r.value()[0]), c.name);
    EXPECT_EQ(std::get<std::uint64_t>(r.value()[1]), c.size);
    EXPECT_EQ(std::get<Bytes>(r.value()[2]), c.data);
  }
}

// One refusal: the input, and the full text that to_string gives for its error.
struct Refused {
  const char* rule;
  std::string text;
  std::string description;  // message " at line L column C"
};

// With list true each case goes through read_record_list, otherwise through read_record, so one
// table shape serves both readers. A failed ASSERT_FALSE returns from this helper, which skips the
// cases after it.
void expect_refusals(const std::vector<Refused>& cases, bool list) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    if (list) {
      auto r = read_record_list(c.text, kProbe);
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().to_string(), c.description) << c.text;
    } else {
      auto r = read_record(c.text, kProbe);
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().to_string(), c.description) << c.text;
    }
  }
}

// The prefix of an object whose "size" value follows: 19 bytes.
std::string with_size(const std::string& v) { return R"({"name":"x","size":)" + v + R"(,"data":[]})"; }
// The prefix of an object whose "data" value follows: 28 bytes.
std::string with_data(const std::string& v) { return R"({"name":"x","size":1,"data":)" + v + "}"; }

// Positions are the 1-based line and column of the last byte the reader consumed. A missing field
// is reported once the closing brace is consumed, column 20 in the first case, and the first
// absent field in spec order is the one named. A length error counts the elements read. An element
// beyond the spec's count is refused at column 11, where it starts, before its value is parsed,
// which is why the broken tru gives the same message.
TEST(ReadRecord, RefusesMissingDuplicateAndCountFaults) {
  expect_refusals(
      {
          {"missing field named at the closing brace", R"({"size":1,"data":[]})",
           "missing field `name` at line 1 column 20"},
          {"empty object names the first field", "{}", "missing field `name` at line 1 column 2"},
          {"fields tested in field order", R"({"name":"x"})", "missing field `size` at line 1 column 12"},
          {"wrongly cased key is unknown, so the field is missing", R"({"Name":"x","size":1,"data":[]})",
           "missing field `name` at line 1 column 31"},
          {"duplicate refused right after its key", R"({"name":"a","name":"b","size":1,"data":[]})",
           "duplicate field `name` at line 1 column 18"},
          {"duplicate refused even when its value is broken", R"({"name":"a","name" :tru)",
           "duplicate field `name` at line 1 column 19"},
          {"too few array elements", R"(["x",1])",
           "invalid length 2, expected struct Probe with 3 elements at line 1 column 7"},
          {"empty array", "[]", "invalid length 0, expected struct Probe with 3 elements at line 1 column 2"},
          {"too many array elements", R"(["x",1,[],4])", "trailing characters at line 1 column 11"},
          {"extra element refused before it is read", R"(["x",1,[],tru)",
           "trailing characters at line 1 column 11"},
          {"comma after the last array element", R"(["x",1,[],])", "trailing comma at line 1 column 11"},
      },
      false);
}

// An integer the field's type cannot hold is an "invalid value". Minus zero, any fraction or
// exponent, and integers above u64 or below i64 are read as floating point, so they are an
// "invalid type", printed in plain decimal with ".0". With the 19-byte prefix, "-1" fills columns
// 20 and 21 and the error names 21. An array or object is refused on sight of its bracket, before
// it is consumed, so that error names column 19, the colon.
TEST(ReadRecord, RefusesValuesOfTheWrongTypeOrRange) {
  expect_refusals(
      {
          {"integer where a record goes", "5", "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
          {"string where a record goes", R"("s\"")",
           R"(invalid type: string "s\"", expected struct Probe at line 1 column 5)"},
          {"null where a record goes", "null", "invalid type: null, expected struct Probe at line 1 column 4"},
          {"boolean where a record goes", " true", "invalid type: boolean `true`, expected struct Probe at line 1 column 5"},
          {"negative size", with_size("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 21"},
          {"minus zero is floating point", with_size("-0"),
           "invalid type: floating point `-0.0`, expected u64 at line 1 column 21"},
          {"whole fraction", with_size("1.0"), "invalid type: floating point `1.0`, expected u64 at line 1 column 22"},
          {"exponent", with_size("1e2"), "invalid type: floating point `100.0`, expected u64 at line 1 column 22"},
          {"beyond u64 reads as floating point", with_size("18446744073709551616"),
           "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 39"},
          {"most negative i64", with_size("-9223372036854775808"),
           "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 39"},
          {"below i64 reads as floating point", with_size("-9223372036854775809"),
           "invalid type: floating point `-9223372036854776000.0`, expected u64 at line 1 column 39"},
          {"quoted number", with_size(R"("5")"), R"(invalid type: string "5", expected u64 at line 1 column 22)"},
          {"null size", with_size("null"), "invalid type: null, expected u64 at line 1 column 23"},
          {"array size, named at its bracket", with_size("[1]"),
           "invalid type: sequence, expected u64 at line 1 column 19"},
          {"object size", with_size("{}"), "invalid type: map, expected u64 at line 1 column 19"},
          {"number out of range", with_size("1e400"), "number out of range at line 1 column 24"},
          {"number as string field", R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
          {"string as byte array", with_data(R"("AQI=")"),
           R"(invalid type: string "AQI=", expected a sequence at line 1 column 34)"},
          {"null byte array", with_data("null"), "invalid type: null, expected a sequence at line 1 column 32"},
          {"byte above 255", with_data("[256]"), "invalid value: integer `256`, expected u8 at line 1 column 32"},
          {"negative byte", with_data("[-1]"), "invalid value: integer `-1`, expected u8 at line 1 column 31"},
          {"fractional byte", with_data("[1.5]"), "invalid type: floating point `1.5`, expected u8 at line 1 column 32"},
          {"minus zero byte", with_data("[-0]"), "invalid type: floating point `-0.0`, expected u8 at line 1 column 31"},
          {"null byte", with_data("[0,null]"), "invalid type: null, expected u8 at line 1 column 35"},
          {"nested array as byte", with_data("[[1]]"), "invalid type: sequence, expected u8 at line 1 column 29"},
      },
      false);
}

TEST(ReadRecord, RefusesMalformedJson) {
  expect_refusals(
      {
          {"nothing", "", "EOF while parsing a value at line 1 column 0"},
          {"only white space", " \n ", "EOF while parsing a value at line 2 column 1"},
          {"text after the record", R"({"name":"x","size":1,"data":[]} x)", "trailing characters at line 1 column 33"},
          {"a second record", R"({"name":"x","size":1,"data":[]}{})", "trailing characters at line 1 column 32"},
          {"NUL after the record", std::string(R"({"name":"x","size":1,"data":[]})") + '\0',
           "trailing characters at line 1 column 32"},
          {"comma before the closing brace", R"({"name":"x",})", "trailing comma at line 1 column 13"},
          {"missing colon", R"({"name" "x"})", "expected `:` at line 1 column 9"},
          {"key that is not a string", R"({name:1})", "key must be a string at line 1 column 2"},
          {"missing comma", R"({"name":"x" "size":1})", "expected `,` or `}` at line 1 column 13"},
          {"unclosed object", R"({"name":"x")", "EOF while parsing an object at line 1 column 11"},
          {"unclosed string", R"({"name":"x)", "EOF while parsing a string at line 1 column 10"},
          {"leading zero", with_size("01"), "invalid number at line 1 column 21"},
          {"fraction without digits", with_size("1."), "invalid number at line 1 column 22"},
          {"broken literal", R"({"name":tru})", "expected ident at line 1 column 12"},
          {"not a value", R"({"name":x})", "expected value at line 1 column 9"},
          {"unknown escape", R"({"name":"a\qb"})", "invalid escape at line 1 column 12"},
          {"bad unicode escape", R"({"name":"\u12G4"})", "invalid escape at line 1 column 14"},
          {"raw control character in a string", std::string(R"({"name":"a)") + '\x01' + "\"}",
           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
          {"bytes that are not UTF-8 in a string", std::string(R"({"name":"a)") + "\xF3m\"}",
           "invalid unicode code point at line 1 column 11"},
          {"string cut short inside a multi-byte sequence", std::string(R"({"name":"a)") + "\xF3",
           "invalid unicode code point at line 1 column 11"},
          {"lone surrogate escape", R"({"name":"\udc00","size":1,"data":[]})",
           "lone leading surrogate in hex escape at line 1 column 16"},
          {"position counts lines", "{\n\"name\":\"x\",\n\"size\":-1}",
           "invalid value: integer `-1`, expected u64 at line 3 column 9"},
          {"nesting too deep inside an unknown key", R"({"z":)" + std::string(200, '['),
           "recursion limit exceeded at line 1 column 132"},
      },
      false);
}

// With a single field, the array form wraps the byte list in an outer array, and a length error
// uses the singular "element". A line break after the record is white space, while any second
// value is trailing text.
TEST(ReadRecord, OneFieldRecord) {
  static constexpr FieldSpec fields[] = {{"data", FieldKind::kByteArray, "a sequence"}};
  static constexpr RecordSpec spec{"Block", fields};
  struct Case {
    const char* rule;
    std::string text;
    std::optional<Bytes> bytes;  // nothing: refused with `description`
    std::string description;
  } cases[] = {
      {"object form", R"({"data":[0,255,16]})", Bytes{0, 255, 16}, ""},
      {"array form", "[[1,2,3]]", Bytes{1, 2, 3}, ""},
      {"no bytes", R"({"data":[]})", Bytes{}, ""},
      {"followed by a line break", "{\"data\":[7]}\n", Bytes{7}, ""},
      {"empty array form counts in the singular", "[]", std::nullopt,
       "invalid length 0, expected struct Block with 1 element at line 1 column 2"},
      {"second value in the array form", "[[1],2]", std::nullopt, "trailing characters at line 1 column 6"},
      {"second message", R"({"data":[]}{"data":[]})", std::nullopt, "trailing characters at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto r = read_record(c.text, spec);
    // Checking the outcome first ends the test on a mismatch before the wrong side of r is read.
    // When there is an error, the message shows its text.
    ASSERT_EQ(r.has_value(), c.bytes.has_value()) << (r.has_value() ? "" : r.error().to_string());
    if (c.bytes) {
      EXPECT_EQ(std::get<Bytes>(r.value()[0]), *c.bytes);
    } else {
      EXPECT_EQ(r.error().to_string(), c.description);
    }
  }
}

// Long byte arrays take a quicker road than short ones; whatever the shape of
// the array, and wherever in a long run a fault sits, the outcome must be the
// one the short form gives, only further along the line.
TEST(ReadRecord, LongByteArraysReadAlikeWhereverTheFaultSits) {
  static constexpr FieldSpec fields[] = {{"data", FieldKind::kByteArray, "a sequence"}};
  static constexpr RecordSpec spec{"Block", fields};
  struct Case {
    const char* rule;
    std::string after_bracket;  // the text after {"data":[
    std::string message;        // its refusal when nothing comes before it
    std::size_t line;
    std::size_t column;  // on line 1 it moves right by the padding
  } cases[] = {
      {"byte above 255", "256]}", "invalid value: integer `256`, expected u8", 1, 12},
      {"trailing comma", "5,]}", "trailing comma", 1, 12},
      {"leading zero", "01]}", "invalid number", 1, 11},
      {"missing comma", "5 5]}", "expected `,` or `]`", 1, 12},
      {"fraction", "1.5]}", "invalid type: floating point `1.5`, expected u8", 1, 12},
      {"exponent", "1e2]}", "invalid type: floating point `100.0`, expected u8", 1, 12},
      {"negative", "-1]}", "invalid value: integer `-1`, expected u8", 1, 11},
      {"null", "null]}", "invalid type: null, expected u8", 1, 13},
      {"nested array", "[1]]}", "invalid type: sequence, expected u8", 1, 9},
      {"cut after a comma", "5,", "EOF while parsing a value", 1, 11},
      {"cut after a value", "5", "EOF while parsing a list", 1, 10},
      {"fault on the next line", "5,\n7,x]}", "expected value", 2, 3},
  };
  for (const auto& c : cases) {
    // The padding counts vary both the length and the parity of the run of zeros before the fault,
    // from one element to just over a thousand.
    for (std::size_t padding : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{1000}, std::size_t{1001}}) {
      SCOPED_TRACE(std::string(c.rule) + ", after " + std::to_string(padding) + " zeros");
      std::string text = R"({"data":[)";
      for (std::size_t i = 0; i < padding; ++i) text += "0,";
      text += c.after_bracket;
      auto r = read_record(text, spec);
      ASSERT_FALSE(r.has_value());
      const std::size_t column = c.line == 1 ? c.column + 2 * padding : c.column;
      EXPECT_EQ(r.error().to_string(),
                c.message + " at line " + std::to_string(c.line) + " column " + std::to_string(column));
    }
  }

  // Every value 0..255 in every spacing, long enough for the quick road.
  struct Shape {
    // One spacing style, given by the text written between two elements.
    const char* rule;
    const char* separator;
  } shapes[] = {{"compact", ","}, {"spaced", " , "}, {"one a line", ",\n"}, {"tabs and returns", "\t,\r\n"}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.rule);
    Bytes expected;
    // The space after the bracket and the " ]" at the end put white space at both ends of the list
    // as well as between its elements.
    std::string text = R"({"data":[ )";
    // Each of the four rounds writes 0..255, and each value v is followed by v % 7 extra zeros (v
    // = 9 adds two). A round therefore holds 256 + 762 = 1018 elements, and the whole list 4072.
    for (int round = 0; round < 4; ++round) {
      for (int v = 0; v < 256; ++v) {
        // expected grows in step with text, so a separator goes only before an element that is not
        // the first. The list thus has no leading or trailing comma.
        if (!expected.empty()) text += shape.separator;
        text += std::to_string(v);
        expected.push_back(static_cast<std::uint8_t>(v));
        for (int zeros = 0; zeros < v % 7; ++zeros) {
          text += shape.separator;
          text += "0";
          expected.push_back(0);
        }
      }
    }
    text += " ]}";
    auto r = read_record(text, spec);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(std::get<Bytes>(r.value()[0]), expected);
  }
}

// Each element may use either record form on its own. The result is indexed first by record, then
// by field in spec order, and "[]" gives an empty list rather than an error.
TEST(ReadRecordList, ReadsEveryRecordInOrder) {
  auto r = read_record_list(R"( [ {"name":"a","size":1,"data":[9]} , ["b",2,[]] ] )", kProbe);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(std::get<std::string>(r.value()[0][0]), "a");
  EXPECT_EQ(std::get<Bytes>(r.value()[0][2]), Bytes{9});
  EXPECT_EQ(std::get<std::string>(r.value()[1][0]), "b");
  EXPECT_EQ(std::get<std::uint64_t>(r.value()[1][1]), 2u);

  auto empty = read_record_list("[]", kProbe);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty.value().empty());
}

// Positions run on across records on one line. In the second-record case the opening bracket, the
// record and the comma fill 33 columns, so {"size":1} ends at column 43, where its missing field
// is reported. A top-level map is refused before its brace is consumed, hence column 0.
TEST(ReadRecordList, RefusesWhatIsNotAListOfRecords) {
  const std::string rec = R"({"name":"x","size":1,"data":[]})";  // 31 bytes
  expect_refusals(
      {
          {"object at the top", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
          {"string at the top", R"("x")", R"(invalid type: string "x", expected a sequence at line 1 column 3)"},
          {"element that is not a record", "[1]", "invalid type: integer `1`, expected struct Probe at line 1 column 2"},
          {"fault in the second record", "[" + rec + R"(,{"size":1})",
           "missing field `name` at line 1 column 43"},
          {"unclosed list", "[", "EOF while parsing a list at line 1 column 1"},
          {"unclosed list after a record", "[" + rec, "EOF while parsing a list at line 1 column 32"},
          {"input ends after a comma", "[" + rec + ",", "EOF while parsing a value at line 1 column 33"},
          {"comma before the closing bracket", "[" + rec + ",]", "trailing comma at line 1 column 34"},
          {"missing comma between records", "[" + rec + rec + "]", "expected `,` or `]` at line 1 column 33"},
          {"text after the list", "[] x", "trailing characters at line 1 column 4"},
      },
      true);
}

}  // namespace
}  // namespace orvik::json
