// The share-link command (generate_manifest_link) and its folder walk
// (generate_manifest: regular files, depth first in file-system order, only the
// start link followed, unreadable entries dropped). Both block the calling
// thread until the walk and every digest are done. The calling thread walks
// and hashes; up to one worker per usable core hashes beside it and is joined
// before the call returns (where no worker can be started, the calling thread
// hashes alone). No shared state; errors are user-facing texts.
#ifndef ORVIK_SHARE_MANIFEST_WALK_H_
#define ORVIK_SHARE_MANIFEST_WALK_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "share/file_manifest.h"

namespace orvik::share {

inline constexpr std::string_view kFolderMissingError = "O caminho especificado para a pasta de mods não existe!";
inline constexpr std::string_view kFolderEmptyError = "A pasta está vazia!";
// Followed by the writer's description of the fault.
inline constexpr std::string_view kSerializeErrorPrefix = "Falha ao serializar manifesto: ";

// The manifest of `folder`, in walk order, possibly empty. Files whose size or
// content can no longer be read when they are hashed are left out.
std::vector<FileManifest> generate_manifest(const std::string& folder);

// The share link of `path` (the folder text exactly as typed), or one of the
// three error texts above.
base::expected<std::string, std::string> generate_manifest_link(const std::string& path);

}  // namespace orvik::share

#endif  // ORVIK_SHARE_MANIFEST_WALK_H_
