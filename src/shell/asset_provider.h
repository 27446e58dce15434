// AssetProvider: where the shell gets the page and its files. The shell asks
// by key ("/index.html") on the main thread whenever the web view loads one;
// an implementation hands back the plain bytes and the MIME type, or nothing.
#ifndef ORVIK_SHELL_ASSET_PROVIDER_H_
#define ORVIK_SHELL_ASSET_PROVIDER_H_

#include <optional>
#include <string>
#include <string_view>

namespace orvik::shell {

struct Asset {
  std::string bytes;
  std::string mime_type;
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual std::optional<Asset> get(std::string_view key) const = 0;
};

// The MIME type the shell serves a file name with, from its extension.
std::string mime_type_for(std::string_view key);

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_ASSET_PROVIDER_H_
