// The manifest record: its compact JSON form and what its reader accepts and
// refuses.
#include "share/file_manifest.h"

#include <gtest/gtest.h>

#include "share_fixture.h"

namespace orvik::share {
namespace {

// Comes from the fixture helper rather than a literal, so it matches whatever sha256_hex gives for
// abc.
const std::string kAbcHash = testing::sha256_hex("abc");

TEST(FileManifestWriter, WritesCompactObjectsInFieldOrder) {
  // A folder typed as C:\mods holding a.txt with the content abc.
  const FileManifest record{"C:\\mods\\a.txt", 3, kAbcHash};
  auto one = record.serialize();
  ASSERT_TRUE(one.has_value());
  // Keys come in the order path, size, hash, with no whitespace, and each backslash is doubled by
  // JSON escaping.
  EXPECT_EQ(one.value(), R"({"path":"C:\\mods\\a.txt","size":3,"hash":")" + kAbcHash + R"("})");

  auto list = write_manifest({record});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list.value(), "[" + one.value() + "]");
  // Counted: {"path":" is 9, the escaped path 15, ","size": 9, the 3 is 1, ,"hash":" 9, the digest
  // 64 and "} 2, giving 109, plus the two brackets.
  EXPECT_EQ(list.value().size(), 111u);

  // The é stays as raw UTF-8 while the newline and quotes are escaped. Records are joined by a
  // bare comma.
  auto two = write_manifest({record, FileManifest{"m/é\n\"x\"", 0, "h"}});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two.value(), "[" + one.value() + R"(,{"path":"m/é\n\"x\"","size":0,"hash":"h"}])");
}

TEST(FileManifestWriter, RefusesPathsThatAreNotUtf8) {
  const FileManifest bad{"mods/\xFF.txt", 1, "h"};
  EXPECT_EQ(bad.serialize().error(), "path contains invalid UTF-8 characters");
  // One bad record fails the whole list, with that record's own message and no partial text.
  auto list = write_manifest({FileManifest{"ok", 1, "h"}, bad});
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "path contains invalid UTF-8 characters");
}

// Objects may list keys in any order and carry unknown keys, nested values included, which are
// skipped. The array form is positional.
TEST(FileManifestReader, ReadsBothFormsAndRoundTrips) {
  struct Case {
    const char* rule;
    std::string json;
    FileManifest expected;
  } cases[] = {
      {"keys in reverse order with an extra key holding an object",
       R"({"hash":"h","extra":{"a":[1,{}]},"size":3,"path":"C:\\mods\\a.txt"})", {"C:\\mods\\a.txt", 3, "h"}},
      {"array form; hash is any text", R"(["p",3,"0f"])", {"p", 3, "0f"}},
      {"largest size", R"({"path":"p","size":18446744073709551615,"hash":""})", {"p", 18446744073709551615ull, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto r = read_file_manifest(c.json);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r.value(), c.expected);
    // Both entry points for a single record must agree on every case.
    auto via_deserialize = FileManifest::deserialize(c.json);
    ASSERT_TRUE(via_deserialize.has_value());
    EXPECT_EQ(via_deserialize.value(), c.expected);
  }

  const std::vector<FileManifest> manifest{{"C:\\mods\\a.txt", 3, kAbcHash}, {"x/ü|y", 0, "z"}};
  // Writing then reading gives back equal records, including backslashes and non-ASCII names.
  auto back = read_manifest(write_manifest(manifest).value());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back.value(), manifest);

  // Whitespace around and inside the brackets is accepted and yields no records.
  auto empty = read_manifest(" [ ] \n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty.value().empty());
}

// Each error text carries a line and column position in the input, and the cases pin the exact
// wording.
TEST(FileManifestReader, RefusesWithTheRecordTexts) {
  struct Case {
    const char* rule;
    std::string json;
    std::string description;
  } cases[] = {
      {"array without its hash", R"([["p",3]])",
       "invalid length 2, expected struct FileManifest with 3 elements at line 1 column 8"},
      {"array with a fourth value", R"([["p",3,"h",1]])", "trailing characters at line 1 column 13"},
      {"size given twice", R"([{"path":"p","size":1,"size":2,"hash":"h"}])", "duplicate field `size` at line 1 column 28"},
      {"neither path nor hash names path", R"([{"size":1}])", "missing field `path` at line 1 column 11"},
      {"hash missing", R"([{"path":"p","size":1}])", "missing field `hash` at line 1 column 22"},
      {"negative size", R"([{"path":"p","size":-1,"hash":"h"}])",
       "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {"fractional size", R"([{"path":"p","size":3.0,"hash":"h"}])",
       "invalid type: floating point `3.0`, expected u64 at line 1 column 23"},
      {"size beyond u64", R"([{"path":"p","size":18446744073709551616,"hash":"h"}])",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 40"},
      {"path not a string", R"([{"path":1}])", "invalid type: integer `1`, expected path string at line 1 column 10"},
      {"hash not a string", R"([{"hash":null}])", "invalid type: null, expected a string at line 1 column 13"},
      {"element not a record", R"([5])", "invalid type: integer `5`, expected struct FileManifest at line 1 column 2"},
      {"a record alone is not a manifest", R"({"path":"p","size":1,"hash":"h"})",
       "invalid type: map, expected a sequence at line 1 column 0"},
      {"text after the manifest", "[] x", "trailing characters at line 1 column 4"},
      {"manifest cut short", R"([{"path":"p")", "EOF while parsing an object at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // Whole manifests are read here, so a lone record (the map case) is refused as not a sequence.
    auto r = read_manifest(c.json);
    ASSERT_FALSE(r.has_value());
    // Compared as text through to_string, so any change in wording or position fails the case.
    EXPECT_EQ(r.error().to_string(), c.description);
  }
}

}  // namespace
}  // namespace orvik::share
