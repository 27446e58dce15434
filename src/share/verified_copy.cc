#include "share/verified_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "share/file_digest.h"
#include "share/path_text.h"

namespace orvik::share {
namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A destination no file can ever be put at: a text that does not end in a
// name (empty, a trailing separator, "." or ".."), or a folder standing there,
// reached through a link or not. The file system would refuse such a copy.
bool can_never_hold_a_file(const std::string& destination) {
  if (!ends_in_a_name(destination)) return true;
  struct stat st{};
  return ::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies everything from `in` to `out`: in the kernel where the file systems
// allow it, through a buffer otherwise.
bool copy_content(int in, int out) {
  bool kernel_copy = true;
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0 && copied > 0) return true;
    if (n == 0) {
      // Nothing at all: an empty file, or one whose content the kernel cannot
      // copy by itself (files that report a length of 0); read it to be sure.
      kernel_copy = false;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
      kernel_copy = false;
      break;
    }
    return false;
  }
  if (kernel_copy) return true;
  std::vector<char> buffer(1 << 18);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!write_all(out, buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

}  // namespace

CopyOutcome copy_and_verify(const std::string& source, const std::string& destination,
                            const std::string& expected_hash, TemporaryCopies& in_flight) {
  if (has_nul(source) || has_nul(destination)) return CopyOutcome::kFailed;
  // Before anything is opened: no temporary copy is made for nothing.
  if (can_never_hold_a_file(destination)) return CopyOutcome::kFailed;
  // Non-blocking so that a FIFO standing at the source cannot hold the open;
  // anything but a regular file is refused right after.
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return CopyOutcome::kFailed;
  struct stat st{};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return CopyOutcome::kFailed;

  // The temporary file lives beside the destination so the rename stays on one
  // file system. Leaving this function any other way than by put_in_place()
  // removes it.
  const std::optional<std::string> parent = parent_path(destination);
  std::optional<TemporaryCopy> temp = in_flight.create_in(parent && !parent->empty() ? *parent : ".");
  if (!temp) return CopyOutcome::kFailed;

  const int out = temp->descriptor();
  const bool copied =
      copy_content(in.get(), out) && ::fchmod(out, st.st_mode & 0777) == 0 && ::lseek(out, 0, SEEK_SET) == 0;
  if (!copied) return CopyOutcome::kFailed;
  const auto digest = sha256_of_descriptor(out);
  if (digest && *digest != expected_hash) return CopyOutcome::kMismatch;
  if (!temp->put_in_place(destination)) return CopyOutcome::kFailed;
  return digest ? CopyOutcome::kVerified : CopyOutcome::kUnverified;
}

}  // namespace orvik::share
