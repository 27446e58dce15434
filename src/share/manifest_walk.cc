#include "share/manifest_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "share/file_digest.h"
#include "share/path_text.h"
#include "share/share_link.h"

namespace orvik::share {
namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The size and digest of one listed file, read through one descriptor so the
// two agree; nothing when it cannot be opened or read.
std::optional<FileManifest> describe_file(const std::string& path) {
  // Non-blocking so that a FIFO put in the file's place cannot hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<FileManifest> result;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto digest = sha256_of_descriptor(fd);
    if (digest) result = FileManifest{path, static_cast<std::uint64_t>(st.st_size), std::move(*digest)};
  }
  ::close(fd);
  return result;
}

// Lists `dir` (entries in file-system order) and goes depth first through it,
// describing each regular file as it is met. A folder that cannot be listed,
// or an entry whose type cannot be read, is dropped. Links are never followed
// here.
void walk_folder(const std::string& dir, std::vector<FileManifest>& out) {
  struct Entry {
    std::string name;
    unsigned char type;
  };
  std::vector<Entry> entries;
  {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), e->d_type});
    }
    ::closedir(d);  // the listing is complete: no descriptor stays open below
  }
  for (const Entry& e : entries) {
    std::string child = join_path(dir, e.name);
    struct stat st{};
    const bool need_stat = e.type == DT_UNKNOWN || e.type == DT_REG;
    if (need_stat && ::lstat(child.c_str(), &st) != 0) continue;
    const bool is_dir = e.type == DT_UNKNOWN ? S_ISDIR(st.st_mode) : e.type == DT_DIR;
    const bool is_file = e.type == DT_UNKNOWN || e.type == DT_REG ? S_ISREG(st.st_mode) : false;
    if (is_dir) {
      walk_folder(child, out);
    } else if (is_file) {
      if (auto record = describe_file(child)) out.push_back(std::move(*record));
    }
  }
}

}  // namespace

std::vector<FileManifest> generate_manifest(const std::string& folder) {
  if (folder.empty() || has_nul(folder)) return {};
  std::vector<FileManifest> manifest;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) {
    if (auto record = describe_file(folder)) manifest.push_back(std::move(*record));
  } else if (S_ISDIR(st.st_mode)) {
    walk_folder(folder, manifest);
  } else if (S_ISLNK(st.st_mode)) {
    // The start is the one link that is followed, and only into a folder.
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk_folder(folder, manifest);
  }
  return manifest;
}

base::expected<std::string, std::string> generate_manifest_link(const std::string& path) {
  struct stat st{};
  if (path.empty() || has_nul(path) || ::stat(path.c_str(), &st) != 0) {
    return base::unexpected(std::string(kFolderMissingError));
  }
  const std::vector<FileManifest> manifest = generate_manifest(path);
  if (manifest.empty()) return base::unexpected(std::string(kFolderEmptyError));
  auto json = write_manifest(manifest);
  if (!json) return base::unexpected(std::string(kSerializeErrorPrefix) + json.error());
  return encode_share_link(path, *json);
}

}  // namespace orvik::share
