// The streaming file digest: content sizes around the buffer size, and the
// paths that give an error instead of a digest.
#include "share/file_digest.h"

#include <gtest/gtest.h>

#include "share_fixture.h"

namespace orvik::share {
namespace {

// Byte i is (i*131 + i/7) & 0xFF, so neighbouring bytes and buffers differ: i = 7 gives (917 + 1)
// & 255 = 150. A skipped or repeated buffer would therefore change the digest.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// Sizes at, just past and well past HASH_BUFFER_SIZE exercise the final partial read. Each case
// overwrites the same f.bin.
TEST(CalcularSha256Arquivo, DigestOfTheWholeContent) {
  testing::TempFolder dir;
  struct Case {
    const char* rule;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"three bytes", "abc"},
      {"exactly one buffer", pattern(HASH_BUFFER_SIZE)},
      {"one buffer and one byte", pattern(HASH_BUFFER_SIZE + 1)},
      {"several buffers and a piece", pattern(3 * HASH_BUFFER_SIZE + 12345)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const std::string path = dir / "f.bin";
    testing::write_file(path, c.content);
    auto d = calcular_sha256_arquivo(path);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(*d, testing::sha256_hex(c.content));
    EXPECT_EQ(d->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // After the loop, f.bin holds the last and largest case. Sixty-four hex characters are 32 bytes.
  EXPECT_EQ(calcular_sha256_arquivo(dir / "f.bin").value().size(), 64u);
  // Pins the fixture's own helper to a fixed digest, so comparing against it above does not merely
  // check the helper against itself.
  EXPECT_EQ(testing::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CalcularSha256Arquivo, ErrorsInsteadOfADigest) {
  testing::TempFolder dir;
  struct Case {
    const char* rule;
    std::string path;
    std::errc error;
  } cases[] = {
      {"a folder", dir.path(), std::errc::is_a_directory},
      {"a missing file", dir / "missing", std::errc::no_such_file_or_directory},
      {"an empty path", "", std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto d = calcular_sha256_arquivo(c.path);
    ASSERT_FALSE(d.has_value());
    EXPECT_TRUE(d.error() == c.error) << d.error().message();
    // On failure, value_or yields the fallback, so no partial digest comes out alongside the
    // error.
    EXPECT_TRUE(d.value_or("").empty());
  }
}

}  // namespace
}  // namespace orvik::share
