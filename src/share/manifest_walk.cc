#include "share/manifest_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "share/file_digest.h"
#include "share/path_text.h"
#include "share/share_link.h"

namespace orvik::share {
namespace {

// A regular file found by the walk, before its digest is known.
struct FoundFile {
  std::string path;
  std::uint64_t size_hint;  // for scheduling only
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Lists `dir` (entries in file-system order) and goes depth first through it.
// A folder that cannot be listed, or an entry whose type cannot be read, is
// dropped. Links are never followed here.
void walk_folder(const std::string& dir, std::vector<FoundFile>& out) {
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
      out.push_back({std::move(child), static_cast<std::uint64_t>(st.st_size)});
    }
  }
}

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
    FileDigest digest = sha256_of_descriptor(fd);
    if (digest.ok()) result = FileManifest{path, static_cast<std::uint64_t>(st.st_size), std::move(digest.hex)};
  }
  ::close(fd);
  return result;
}

// Digests of every file, computed on up to one thread per core, largest files
// first so that no big file is left alone at the end; results keep walk order.
std::vector<FileManifest> describe_all(const std::vector<FoundFile>& files) {
  const std::size_t n = files.size();
  std::vector<std::optional<FileManifest>> described(n);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size_hint > files[b].size_hint; });

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= n) return;
      described[order[k]] = describe_file(files[order[k]].path);
    }
  };
  const std::size_t threads =
      std::min<std::size_t>(n, std::max(1u, std::thread::hardware_concurrency()));
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }  // the pool joins here

  std::vector<FileManifest> manifest;
  manifest.reserve(n);
  for (auto& d : described) {
    if (d) manifest.push_back(std::move(*d));
  }
  return manifest;
}

}  // namespace

std::vector<FileManifest> generate_manifest(const std::string& folder) {
  if (folder.empty() || has_nul(folder)) return {};
  std::vector<FoundFile> files;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) {
    files.push_back({folder, static_cast<std::uint64_t>(st.st_size)});
  } else if (S_ISDIR(st.st_mode)) {
    walk_folder(folder, files);
  } else if (S_ISLNK(st.st_mode)) {
    // The start is the one link that is followed, and only into a folder.
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk_folder(folder, files);
  }
  return describe_all(files);
}

Result<std::string> generate_manifest_link(const std::string& path) {
  using R = Result<std::string>;
  struct stat st{};
  if (path.empty() || has_nul(path) || ::stat(path.c_str(), &st) != 0) {
    return R::failure(std::string(kFolderMissingError));
  }
  const std::vector<FileManifest> manifest = generate_manifest(path);
  if (manifest.empty()) return R::failure(std::string(kFolderEmptyError));
  Result<std::string> json = write_manifest(manifest);
  if (!json.ok()) return R::failure(std::string(kSerializeErrorPrefix) + json.error());
  return R::success(encode_share_link(path, json.value()));
}

}  // namespace orvik::share
