// AssetTable: the compiled-in web assets, keyed by path ("/index.html"), each
// stored brotli-compressed (packed when the program is built) and decompressed
// on every request. Immutable; any thread.
#ifndef ORVIK_APP_ASSET_TABLE_H_
#define ORVIK_APP_ASSET_TABLE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/asset_provider.h"

namespace orvik::app {

class AssetTable final : public shell::AssetProvider {
 public:
  struct Entry {
    std::span<const std::uint8_t> brotli;
    std::size_t plain_size = 0;
  };

  // The table of the page compiled into this program.
  static AssetTable compiled_in();

  explicit AssetTable(std::unordered_map<std::string, Entry> entries);

  std::optional<shell::Asset> get(std::string_view key) const override;
  // The stored (compressed) bytes of `key`, or nothing.
  std::optional<std::span<const std::uint8_t>> stored(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }

  // Script and style hashes a content security policy would add: none here,
  // as no policy is set; recorded only, the GTK shell does not read them.
  const std::vector<std::string>& global_hashes() const { return global_hashes_; }
  const std::map<std::string, std::vector<std::string>>& html_hashes() const { return html_hashes_; }

 private:
  std::unordered_map<std::string, Entry> entries_;
  std::vector<std::string> global_hashes_;
  std::map<std::string, std::vector<std::string>> html_hashes_;
};

}  // namespace orvik::app

#endif  // ORVIK_APP_ASSET_TABLE_H_
