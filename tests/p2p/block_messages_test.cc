// BlockRequest and BlockResponse: the exact text the writers produce and what
// the readers accept and refuse, with the refusal texts that name the records.
#include "p2p/block_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik::p2p {
namespace {

// Wraps the static serialize, which writes into a caller-given string, so each expectation can
// compare one whole message as a value.
std::string write(const BlockRequest& r) {
  std::string out;
  BlockRequest::serialize(r, out);
  return out;
}
std::string write(const BlockResponse& r) {
  std::string out;
  BlockResponse::serialize(r, out);
  return out;
}

TEST(BlockMessages, WritersProduceTheCompactText) {
  // Keys come out in the order file_hash then block_index with no spaces, and the index as a bare
  // decimal integer.
  EXPECT_EQ(write(BlockRequest{"abc", 7}), R"({"file_hash":"abc","block_index":7})");
  // 18446744073709551615 is the largest u64; it must be written digit for digit rather than in a
  // floating form, and an empty hash still appears as an empty quoted string.
  EXPECT_EQ(write(BlockRequest{"", 18446744073709551615ull}),
            R"({"file_hash":"","block_index":18446744073709551615})");
  // Bytes are written as decimal numbers in a plain array, one to three digits each.
  EXPECT_EQ(write(BlockResponse{{0, 255, 16}}), R"({"data":[0,255,16]})");
  EXPECT_EQ(write(BlockResponse{{9, 10, 99, 100, 199}}), R"({"data":[9,10,99,100,199]})");
  // A default response has no data and is written with an empty array; the key is not left out.
  EXPECT_EQ(write(BlockResponse{}), R"({"data":[]})");
  // Quotation mark, line feed, U+001F, solidus, U+007F and non-ASCII.
  EXPECT_EQ(write(BlockRequest{"a\"b\nc\x1f/\x7f\xC3\xA9", 1}),
            "{\"file_hash\":\"a\\\"b\\nc\\u001f/\x7f\xC3\xA9\",\"block_index\":1}");
}

// Runs of zeros of every length around other values, checked against the
// plain joined text: the writer takes long zero runs in bigger steps.
TEST(BlockMessages, ResponseTextIsRightWhateverTheRunsOfZeros) {
  std::vector<std::uint8_t> data;
  std::string expected;
  for (int run = 0; run <= 20; ++run) {
    for (int i = 0; i < run; ++i) data.push_back(0);
    // run * 37 % 255 + 1 lies in 1..255, so every separator byte is nonzero and each run keeps its
    // exact length; for run 7, 259 % 255 + 1 gives 5.
    data.push_back(static_cast<std::uint8_t>(run * 37 % 255 + 1));
  }
  // A closing run of 17 zeros checks a run that ends at the last byte rather than before a nonzero
  // value.
  for (int i = 0; i < 17; ++i) data.push_back(0);
  // Puts a comma before every element but the first, giving the same text the writer must produce.
  for (std::size_t i = 0; i < data.size(); ++i) expected += (i ? "," : "") + std::to_string(data[i]);
  EXPECT_EQ(write(BlockResponse{data}), R"({"data":[)" + expected + "]}");
}

TEST(BlockMessages, TheEnginesAnswerIs131082Bytes) {
  const std::string text = write(BlockResponse{std::vector<std::uint8_t>(65536, 0)});
  // 65536 single-digit zeros and 65535 commas make 131071 characters; the 9 of the opening
  // {"data":[ and the 2 of ]} bring it to 131082.
  ASSERT_EQ(text.size(), 131082u);
  // The 11-character prefix is the 9-character opening plus the first zero and its comma.
  EXPECT_EQ(text.substr(0, 11), R"({"data":[0,)");
  EXPECT_EQ(text.substr(text.size() - 4), ",0]}");
  auto back = read_block_response(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back.value().data, std::vector<std::uint8_t>(65536, 0));
}

TEST(BlockMessages, WrittenMessagesReadBack) {
  std::vector<std::uint8_t> all;
  // Every byte value from 0 to 255 appears once, so each one must survive the write and the read.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // A four-byte UTF-8 character, a tab, a backslash and control byte 0x01 must be escaped by the
  // writer and unescaped by the reader to compare equal; the index needs more than 32 bits.
  const BlockRequest request{"\xF0\x9F\x98\x80 tab\t \\ \x01", 123456789012345ull};
  auto r = read_block_request(write(request));
  // Gtest streams the message only when the assertion fails, so error() is read only when there is
  // no value.
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r.value(), request);
  // The static deserialize is used here and the free reader above, so both entry points are
  // exercised.
  auto s = BlockResponse::deserialize(write(BlockResponse{all}));
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  EXPECT_EQ(s.value().data, all);
}

TEST(BlockMessages, RequestReaderAcceptsBothFormsAndSkipsUnknownKeys) {
  struct Case {
    const char* rule;
    std::string text;
    BlockRequest expected;
  };
  // The array form is positional, hash then index; an unknown key is skipped together with its
  // whole nested value, and a trailing line feed counts as whitespace after the message.
  const Case cases[] = {
      {"keys in another order", R"({"block_index":5,"file_hash":"x"})", {"x", 5}},
      {"array form", R"(["x",5])", {"x", 5}},
      {"empty text and index zero", R"({"file_hash":"","block_index":0})", {"", 0}},
      {"unknown key with nested value skipped", R"({"file_hash":"x","extra":[1,{"a":[]}],"block_index":5})",
       {"x", 5}},
      {"largest index", R"({"file_hash":"x","block_index":18446744073709551615})", {"x", 18446744073709551615ull}},
      {"followed by a line break", "{\"file_hash\":\"x\",\"block_index\":5}\n", {"x", 5}},
  };
  for (const auto& c : cases) {
    auto r = BlockRequest::deserialize(c.text);
    // ASSERT ends the test at the first failing case; the rule text names which one it was.
    ASSERT_TRUE(r.has_value()) << c.rule << ": " << r.error().to_string();
    EXPECT_EQ(r.value(), c.expected) << c.rule;
  }
}

TEST(BlockMessages, ResponseReaderAcceptsBothForms) {
  struct Case {
    const char* rule;
    std::string text;
    std::vector<std::uint8_t> expected;
  };
  // In the array form the single element is the data array itself, hence the doubled brackets.
  const Case cases[] = {
      {"empty data", R"({"data":[]})", {}},
      {"array form", R"([[1,2,3]])", {1, 2, 3}},
      {"unknown keys around", R"({"x":null,"data":[255],"y":{"z":1}})", {255}},
  };
  for (const auto& c : cases) {
    auto r = read_block_response(c.text);
    ASSERT_TRUE(r.has_value()) << c.rule << ": " << r.error().to_string();
    EXPECT_EQ(r.value().data, c.expected) << c.rule;
  }
}

// Pairs an input with the exact text error().to_string() must give for it.
struct Refusal {
  const char* rule;
  std::string text;
  std::string description;
};

TEST(BlockMessages, RequestReaderRefusals) {
  // Columns point at the last character read when the reader gave up: the 33-character first text
  // fails at its closing brace, where the missing field is noticed, and a repeated key is reported
  // at column 28, the end of the second "file_hash". The array of three stops after two elements,
  // so its third value at column 8 counts as trailing characters.
  const Refusal cases[] = {
      {"wrongly cased key skipped, field missing", R"({"File_Hash":"x","block_index":5})",
       "missing field `file_hash` at line 1 column 33"},
      {"empty object names file_hash", "{}", "missing field `file_hash` at line 1 column 2"},
      {"only file_hash", R"({"file_hash":"x"})", "missing field `block_index` at line 1 column 17"},
      {"file_hash twice", R"({"file_hash":"x","file_hash":"y","block_index":1})",
       "duplicate field `file_hash` at line 1 column 28"},
      {"array of one", R"(["x"])", "invalid length 1, expected struct BlockRequest with 2 elements at line 1 column 5"},
      {"empty array", "[]", "invalid length 0, expected struct BlockRequest with 2 elements at line 1 column 2"},
      {"array of three", R"(["x",1,2])", "trailing characters at line 1 column 8"},
      {"index above u64", R"({"file_hash":"x","block_index":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 51"},
      {"negative index", R"({"file_hash":"x","block_index":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {"minus zero", R"({"file_hash":"x","block_index":-0})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 33"},
      {"whole fraction", R"({"file_hash":"x","block_index":1.0})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 34"},
      {"exponent", R"({"file_hash":"x","block_index":1e2})",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 34"},
      {"quoted index", R"({"file_hash":"x","block_index":"5"})",
       R"(invalid type: string "5", expected u64 at line 1 column 34)"},
      {"number as file_hash", R"({"file_hash":5,"block_index":1})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {"null file_hash", R"({"file_hash":null,"block_index":1})",
       "invalid type: null, expected a string at line 1 column 17"},
      {"not a record", "7", "invalid type: integer `7`, expected struct BlockRequest at line 1 column 1"},
      {"nothing at all", " ", "EOF while parsing a value at line 1 column 1"},
      {"a second message after the first", R"({"file_hash":"x","block_index":1}{})",
       "trailing characters at line 1 column 34"},
      {"any other character after", R"({"file_hash":"x","block_index":1} x)", "trailing characters at line 1 column 35"},
      {"cut short", R"({"file_hash":"x","block_)", "EOF while parsing a string at line 1 column 24"},
  };
  for (const auto& c : cases) {
    auto r = read_block_request(c.text);
    // ASSERT_FALSE stops the test before error() is called on a result that holds a value.
    ASSERT_FALSE(r.has_value()) << c.rule;
    EXPECT_EQ(r.error().to_string(), c.description) << c.rule;
  }
}

TEST(BlockMessages, ResponseReaderRefusals) {
  // A byte above 255 is an integer out of range, a value error, while 1.5 is a type error; each
  // column is that of the number's last digit, for example 12 for 256 after the nine-character
  // {"data":[.
  const Refusal cases[] = {
      {"byte above 255", R"({"data":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 12"},
      {"negative byte", R"({"data":[-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 11"},
      {"fractional byte", R"({"data":[1.5]})", "invalid type: floating point `1.5`, expected u8 at line 1 column 12"},
      {"data as a string spelling bytes", R"({"data":"[1,2]"})",
       R"(invalid type: string "[1,2]", expected a sequence at line 1 column 15)"},
      {"null data", R"({"data":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {"empty object", "{}", "missing field `data` at line 1 column 2"},
      {"empty array", "[]", "invalid length 0, expected struct BlockResponse with 1 element at line 1 column 2"},
      {"two elements", "[[],[]]", "trailing characters at line 1 column 5"},
      {"not a record", R"("data")", R"(invalid type: string "data", expected struct BlockResponse at line 1 column 6)"},
  };
  for (const auto& c : cases) {
    // Uses the same free reader as the request refusals, so the error texts come through the same
    // to_string path.
    auto r = read_block_response(c.text);
    ASSERT_FALSE(r.has_value()) << c.rule;
    EXPECT_EQ(r.error().to_string(), c.description) << c.rule;
  }
}

}  // namespace
}  // namespace orvik::p2p
