#include "share/manifest_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include "share/file_digest.h"
#include "share/path_text.h"
#include "share/share_link.h"

namespace orvik::share {
namespace {

// A regular file met by the walk, before its digest is known.
struct FoundFile {
  std::string path;
  std::uint64_t size_hint;  // only to hash big files first
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Cores this process may run on.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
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
    auto digest = sha256_of_descriptor(fd);
    if (digest) result = FileManifest{path, static_cast<std::uint64_t>(st.st_size), std::move(*digest)};
  }
  ::close(fd);
  return result;
}

// Lists `dir` (entries in file-system order) and goes depth first through it,
// noting each regular file. A folder that cannot be listed, or an entry whose
// type cannot be read, is dropped. Links are never followed here.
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

// The records of `files` in their order, dropping those that can no longer be
// read. Digests run on the calling thread and on up to one more worker per
// usable core, biggest files first so that no big file is left alone at the
// end. A worker that cannot be started is simply not there. Each hashing
// thread holds one read buffer, so memory does not grow with the files' sizes.
std::vector<FileManifest> describe_all(const std::vector<FoundFile>& files) {
  const std::size_t n = files.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size_hint > files[b].size_hint; });
  std::vector<std::optional<FileManifest>> described(n);
  std::atomic<std::size_t> next{0};
  const auto hash_until_none_left = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= n) return;
      described[order[k]] = describe_file(files[order[k]].path);
    }
  };
  std::vector<std::jthread> workers;
  const std::size_t wanted = std::min<std::size_t>(n, usable_cores()) - (n > 0 ? 1 : 0);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back(hash_until_none_left);
    } catch (const std::system_error&) {
      break;  // the threads already there, and this one, do the rest
    }
  }
  hash_until_none_left();
  for (auto& worker : workers) worker.join();

  std::vector<FileManifest> manifest;
  manifest.reserve(n);
  for (auto& record : described) {
    if (record) manifest.push_back(std::move(*record));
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
