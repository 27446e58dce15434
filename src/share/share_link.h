// The share link: SHARE_LINK_PREFIX followed by the lower-case hex of
// "<folder as typed>|||<manifest JSON>". encode_share_link writes it (for the
// share-link command); parse_share_link reads it back with the user-facing
// error texts of the synchronisation. Pure code, no shared state.
#ifndef ORVIK_SHARE_SHARE_LINK_H_
#define ORVIK_SHARE_SHARE_LINK_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "share/file_manifest.h"

namespace orvik::share {

inline constexpr std::string_view SHARE_LINK_PREFIX = "orvik-p2p://";
inline constexpr std::string_view SHARE_LINK_SEPARATOR = "|||";

// Texts of the link refusals, in the order the checks run.
inline constexpr std::string_view kInvalidLinkError = "Link inválido! Formato correto: orvik-p2p://...";
inline constexpr std::string_view kUndecodableLinkError = "Falha ao descriptografar dados do link P2P.";
inline constexpr std::string_view kCorruptLinkError = "Link P2P inválido ou corrompido.";
// Followed by the JSON reader's description of the fault.
inline constexpr std::string_view kManifestReadErrorPrefix = "Falha ao ler árvore de arquivos do link: ";

struct ShareLinkContents {
  std::string root;                    // the shared folder's text as typed
  std::vector<FileManifest> manifest;  // possibly empty
};

// SHARE_LINK_PREFIX + lower-case hex of folder + separator + manifest JSON.
std::string encode_share_link(std::string_view folder, std::string_view manifest_json);

// Checks and decodes a link: prefix (every leading copy removed), hex digits
// of either case, UTF-8 with invalid sequences replaced by U+FFFD, at least two
// pieces around the separator, the second piece a manifest. The error is the
// user-facing text of the first check that fails.
base::expected<ShareLinkContents, std::string> parse_share_link(std::string_view link);

// Bytes to UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvik::share

#endif  // ORVIK_SHARE_SHARE_LINK_H_
