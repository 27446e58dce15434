// The share link: how it is written, and every step of reading it with its
// error text.
#include "share/share_link.h"

#include <gtest/gtest.h>

#include <cctype>

#include "base/hex.h"
#include "share_fixture.h"

namespace orvik::share {
namespace {

// Returns the hex text of `bytes`, lower case as base::to_hex gives it, or upper case when asked,
// so the tests can build links that encode_share_link never writes; the unsigned char cast keeps
// toupper defined for bytes above 127.
std::string hex_of(const std::string& bytes, bool upper = false) {
  std::string out = base::to_hex(bytes);
  if (upper) {
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// One manifest record for C:\mods\a.txt with size 3 and the digest of "abc", written as JSON, so
// each backslash appears doubled in the text.
const std::string kManifest = R"([{"path":"C:\\mods\\a.txt","size":3,"hash":")" + testing::sha256_hex("abc") + R"("}])";

TEST(EncodeShareLink, PrefixThenLowerCaseHexOfThePayload) {
  const std::string link = encode_share_link("C:\\mods", kManifest);
  // The payload is "C:\mods" (7 bytes), "|||" (3) and the manifest (111), which is 121 bytes and
  // 242 hex digits after the 12-character prefix.
  ASSERT_EQ(kManifest.size(), 111u);
  EXPECT_EQ(link.size(), 12u + 242u);
  EXPECT_EQ(link, "orvik-p2p://" + hex_of("C:\\mods|||" + kManifest));
  for (char c : link.substr(12)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c));
}

// Every accepted form must give back the same single record, whatever the case of the hex digits,
// a repeated prefix or extra "|||" pieces.
TEST(ParseShareLink, AcceptedForms) {
  const std::string payload = "C:\\mods|||" + kManifest;
  struct Case {
    const char* rule;
    std::string link;
    std::string root;
  } cases[] = {
      {"as written", encode_share_link("C:\\mods", kManifest), "C:\\mods"},
      {"upper-case hex", "orvik-p2p://" + hex_of(payload, true), "C:\\mods"},
      {"mixed-case hex", "orvik-p2p://" + hex_of(payload).substr(0, 10) + hex_of(payload, true).substr(10),
       "C:\\mods"},
      {"prefix given twice", "orvik-p2p://orvik-p2p://" + hex_of(payload), "C:\\mods"},
      {"non-ASCII folder comes back unchanged", encode_share_link("/home/zoë/mods ☃", kManifest),
       "/home/zoë/mods ☃"},
      {"pieces after the second are ignored", encode_share_link("r", kManifest + "|||junk"), "r"},
      {"empty folder text", encode_share_link("", kManifest), ""},
  };
  // SCOPED_TRACE tags any failure with the case's rule, because all cases share one set of
  // assertions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto r = parse_share_link(c.link);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r.value().root, c.root);
    ASSERT_EQ(r.value().manifest.size(), 1u);
    EXPECT_EQ(r.value().manifest[0].path, "C:\\mods\\a.txt");
    EXPECT_EQ(r.value().manifest[0].size, 3u);
  }
}

// The cases follow the parser's checks in order: the exact, case-sensitive prefix at the start,
// then hex decoding, then splitting on "|||" into at least two pieces, then reading the manifest
// as JSON, whose error text follows bad_json.
TEST(ParseShareLink, RefusalsInStepOrder) {
  // The fixed text that comes before the JSON reader's own message in every manifest refusal.
  const std::string bad_json = "Falha ao ler árvore de arquivos do link: ";
  struct Case {
    const char* rule;
    std::string link;
    std::string error;
  } cases[] = {
      {"too short", "orvik-p2p:/", std::string(kInvalidLinkError)},
      {"prefix in another case", "ORVIK-P2P://" + hex_of("a|||[]"), std::string(kInvalidLinkError)},
      {"leading space", " orvik-p2p://" + hex_of("a|||[]"), std::string(kInvalidLinkError)},
      {"odd number of digits", "orvik-p2p://abc", std::string(kUndecodableLinkError)},
      {"not a hex digit", "orvik-p2p://zz", std::string(kUndecodableLinkError)},
      {"trailing line break", "orvik-p2p://" + hex_of("a|||[]") + "\n", std::string(kUndecodableLinkError)},
      {"empty payload has one piece", "orvik-p2p://", std::string(kCorruptLinkError)},
      {"no separator", "orvik-p2p://" + hex_of("a||[]"), std::string(kCorruptLinkError)},
      {"separator inside the folder cuts the manifest short", encode_share_link("a|||b", "[]"),
       bad_json + "expected value at line 1 column 1"},
      {"four bars leave a bar before the manifest", "orvik-p2p://" + hex_of("x||||[]"),
       bad_json + "expected value at line 1 column 1"},
      {"manifest that is not JSON", encode_share_link("a", "[{]"), bad_json + "key must be a string at line 1 column 3"},
      {"manifest cut short", encode_share_link("a", "["), bad_json + "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto r = parse_share_link(c.link);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// An empty JSON list is a valid manifest, not a refusal.
TEST(ParseShareLink, EmptyManifestIsReadAsEmpty) {
  auto r = parse_share_link(encode_share_link("a", "[]"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r.value().manifest.empty());
}

// r is the UTF-8 form of U+FFFD; how many copies of it replace a bad run shows where the decoder
// splits that run.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain é", "plain é"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                           // cut short at the end
      {"\xF0\x9F\x98" "x", r + "x"},         // one replacement for the whole prefix
      {"\xE0\x80\x80", r + r + r},           // overlong: every byte on its own
      {"\xED\xA0\x80", r + r + r},           // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // Valid text, including the four-byte sequence in the last case, must pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);

  // A folder text that is not UTF-8 comes back with the replacement character.
  auto link = parse_share_link(encode_share_link("mods\xFF", "[]"));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link.value().root, "mods" + r);
}

}  // namespace
}  // namespace orvik::share
