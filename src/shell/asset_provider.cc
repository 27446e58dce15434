/*
 * Maps a key's extension, the text after its last dot, to the MIME type the shell serves, and
 * falls back to a binary type.
 */
#include "shell/asset_provider.h"

namespace orvik::shell {

std::string mime_type_for(std::string_view key) {
  const auto dot = key.rfind('.');
  // With no dot the extension is empty and gets the default. "a.tar.gz" gives "gz", also the
  // default, and the comparison is case-sensitive, so "INDEX.HTML" is octet-stream.
  const std::string_view ext = dot == std::string_view::npos ? "" : key.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

}  // namespace orvik::shell
