// Fault fixtures for the synchronisation tests: a small tmpfs mounted in a
// private mount namespace (full or read-only destinations), a file-size limit
// on the process, reads of one size failing on one thread, a snapshot of a
// folder tree to prove nothing changed, the temporary copies left in a tree,
// a log of every entry created in a tree (even for a moment), and a watcher
// that runs an action the moment a file appears in a folder.
// Mounting needs root; callers skip or fall back where it is refused.
#ifndef ORVIK_TESTS_SHARE_FAULT_FIXTURE_H_
#define ORVIK_TESTS_SHARE_FAULT_FIXTURE_H_

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "share/temporary_copies.h"
#include "share_fixture.h"

namespace orvik::share::testing {

// Moves the calling thread (and the threads it starts later) into a mount
// namespace of its own whose mounts do not propagate back. Once per process.
inline bool enter_private_mount_namespace() {
  static const bool entered = [] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return entered;
}

// A tmpfs of `size_option` (e.g. "size=1m") mounted over an existing folder
// until destruction.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, const std::string& size_option) : path_(path) {
    mounted_ = enter_private_mount_namespace() &&
               ::mount("orvik-test", path.c_str(), "tmpfs", 0, (size_option + ",mode=0755").c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  bool remount_read_only() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Limits the size of any file this process writes (RLIMIT_FSIZE), with
// SIGXFSZ ignored so that an oversized write fails with EFBIG instead of
// ending the process. Restores both on destruction.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    applied_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool applied() const { return applied_; }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
  bool applied_ = false;
};

// Runs `body` on a thread of its own on which every read(2) of exactly `count`
// bytes fails with EIO, through a seccomp filter that ends with that thread;
// other reads, and other threads, are untouched. False, with `body` not run,
// where such a filter cannot be installed.
inline bool run_with_reads_failing(std::size_t count, const std::function<void()>& body) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  constexpr std::uint32_t kArch = 0;
  return false;
#endif
  // Both are little-endian: the low half of an argument comes first.
  const auto low = static_cast<std::uint32_t>(count);
  const auto high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(count) >> 32);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 7),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]) + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  bool installed = false;
  std::thread([&] {
    // Both settings belong to this thread alone.
    installed = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
    if (installed) body();
  }).join();
  return installed;
}

// Every entry below `root` except those under `excluded` (paths relative to
// root), each described by its kind and content: "dir", "file <sha-256>
// <mode>", "link -> <target>". Links are not followed.
inline std::map<std::string, std::string> tree_snapshot(const std::string& root,
                                                        const std::set<std::string>& excluded = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Lexically: fs::relative would resolve a link to where it points.
    const std::string relative = it->path().lexically_relative(root).string();
    if (excluded.count(relative)) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      out[relative] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      out[relative] = "dir";
    } else {
      out[relative] = "file " + sha256_hex(read_whole_file(it->path().string())) + " " +
                      std::to_string(static_cast<unsigned>(status.permissions()));
    }
  }
  return out;
}

// The names of every entry below `root`, relative to it, sorted; links are
// listed, not followed.
inline std::vector<std::string> entry_names(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& [name, kind] : tree_snapshot(root)) out.push_back(name);
  return out;
}

// Temporary copies (".orvik-part-*") left in a folder tree, relative to it.
inline std::vector<std::string> temporary_files(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& p : entry_names(root)) {
    if (std::filesystem::path(p).filename().string().starts_with(TEMPORARY_COPY_PREFIX)) out.push_back(p);
  }
  return out;
}

// Every entry created in `root` or in any folder below it (links not followed),
// even one removed again at once, from construction until created() is read.
// The inotify events queue in the kernel meanwhile: no thread runs.
class CreationLog {
 public:
  explicit CreationLog(const std::string& root) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    watching_ = fd_ >= 0 && watch(root);
    for (const auto& [relative, kind] : tree_snapshot(root)) {
      if (kind == "dir") watching_ = watch(root + "/" + relative) && watching_;
    }
  }
  ~CreationLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  CreationLog(const CreationLog&) = delete;
  CreationLog& operator=(const CreationLog&) = delete;

  bool watching() const { return watching_; }
  // "<folder>/<name>" of each entry created or moved in since the last call.
  std::vector<std::string> created() {
    std::vector<std::string> out;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (const char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->mask & IN_Q_OVERFLOW) out.push_back("(events lost)");
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
          out.push_back(folders_[event->wd] + "/" + event->name);
        }
        p += sizeof(inotify_event) + event->len;
      }
    }
    return out;
  }

 private:
  bool watch(const std::string& folder) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return false;
    folders_[wd] = folder;
    return true;
  }

  int fd_ = -1;
  bool watching_ = false;
  std::map<int, std::string> folders_;
};

// Runs `action` once, on a thread of its own, as soon as any file is created
// in `folder` (inotify), so that a fault can strike while a copy is under way.
class OnFileCreated {
 public:
  OnFileCreated(const std::string& folder, std::function<void()> action) : action_(std::move(action)) {
    fd_ = ::inotify_init1(IN_CLOEXEC);
    watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE) >= 0;
    if (watching_) {
      thread_ = std::thread([this] {
        alignas(inotify_event) char buffer[4096];
        if (::read(fd_, buffer, sizeof buffer) > 0 && !stopping_) {
          action_();
          fired_ = true;
        }
      });
    }
  }
  ~OnFileCreated() { stop(); }
  OnFileCreated(const OnFileCreated&) = delete;
  OnFileCreated& operator=(const OnFileCreated&) = delete;

  bool watching() const { return watching_; }
  // Waits for the action if it has started; otherwise cancels it.
  bool stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      // Wakes the reader if nothing was created.
      ::inotify_rm_watch(fd_, 1);
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return fired_;
  }

 private:
  std::function<void()> action_;
  int fd_ = -1;
  bool watching_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace orvik::share::testing

#endif  // ORVIK_TESTS_SHARE_FAULT_FIXTURE_H_
