/*
 * Serves the compiled-in page from brotli-compressed bytes. compiled_in builds a one-entry table
 * mapping "/index.html" to externally defined bytes and their plain size. stored returns those
 * bytes untouched, and get decompresses them on every call. Both lookups copy the key into a
 * std::string for the map.
 */
#include "app/asset_table.h"

#include <brotli/decode.h>

namespace orvik::app {

namespace embedded {
// The table keeps only spans over these arrays; they have static storage, so the spans stay valid
// for the whole program.
extern const std::uint8_t kIndexHtmlBrotli[];
extern const std::size_t kIndexHtmlBrotliSize;
extern const std::size_t kIndexHtmlPlainSize;
}  // namespace embedded

AssetTable AssetTable::compiled_in() {
  std::unordered_map<std::string, Entry> entries;
  entries.emplace("/index.html",
                  Entry{{embedded::kIndexHtmlBrotli, embedded::kIndexHtmlBrotliSize},
                        embedded::kIndexHtmlPlainSize});
  return AssetTable(std::move(entries));
}

AssetTable::AssetTable(std::unordered_map<std::string, Entry> entries)
    : entries_(std::move(entries)) {}

std::optional<std::span<const std::uint8_t>> AssetTable::stored(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  return it->second.brotli;
}

std::optional<shell::Asset> AssetTable::get(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  const Entry& entry = it->second;
  // The buffer is sized exactly to the recorded plain size. `decoded` goes in as that capacity and
  // comes back as the byte count written.
  std::string plain(entry.plain_size, '\0');
  std::size_t decoded = plain.size();
  if (BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(plain.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.plain_size) {
    // A decoder failure, or output of any other length than recorded, yields nothing rather than a
    // partial page.
    return std::nullopt;
  }
  // The MIME type is chosen from the key, so "/index.html" gets the type for its extension.
  return shell::Asset{std::move(plain), shell::mime_type_for(key)};
}

}  // namespace orvik::app
