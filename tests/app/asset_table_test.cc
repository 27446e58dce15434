/*
 * Tests the asset table. The compiled-in table holds one entry, whose stored bytes are Brotli data
 * smaller than the page source that decode to it exactly. get returns the decoded page with its
 * MIME type, and keys must match exactly. A second test checks that an entry which does not decode
 * gives nothing.
 */
#include <gtest/gtest.h>

#include <brotli/decode.h>

#include <fstream>
#include <iterator>

#include "app/asset_table.h"

namespace orvik::app {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AssetTable, ServesTheCompiledInPageByteForByte) {
  const AssetTable table = AssetTable::compiled_in();
  EXPECT_EQ(table.size(), 1u);
  const std::string page = read_file(ORVIK_PAGE_SOURCE);
  ASSERT_FALSE(page.empty());

  auto stored = table.stored("/index.html");
  ASSERT_TRUE(stored.has_value());
  EXPECT_LT(stored->size(), page.size());
  // n starts as the buffer's size, which is the page's length. Comparing the whole buffer with the
  // page also catches a short result, because the unused tail stays as zero bytes.
  std::string unpacked(page.size(), '\0');
  std::size_t n = unpacked.size();
  ASSERT_EQ(BrotliDecoderDecompress(stored->size(), stored->data(), &n,
                                    reinterpret_cast<std::uint8_t*>(unpacked.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(unpacked, page);

  auto asset = table.get("/index.html");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->bytes, page);
  EXPECT_EQ(asset->mime_type, "text/html");

  // Keys without the leading slash, with a different extension or case, or that are the root or
  // empty all miss. Lookup does no normalising.
  for (const char* key : {"index.html", "/index.htm", "/", "", "/INDEX.HTML", "/other.js"}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
    EXPECT_FALSE(table.stored(key).has_value()) << key;
  }
  EXPECT_TRUE(table.global_hashes().empty());
  EXPECT_TRUE(table.html_hashes().empty());
}

TEST(AssetTable, DamagedEntryGivesNothingRatherThanGarbage) {
  static const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  std::unordered_map<std::string, AssetTable::Entry> entries;
  // The entry's bytes are not valid compressed data, so get must report nothing instead of
  // returning partly decoded bytes.
  entries.emplace("/index.html", AssetTable::Entry{junk, 100});
  EXPECT_FALSE(AssetTable(std::move(entries)).get("/index.html").has_value());
}

}  // namespace
}  // namespace orvik::app
