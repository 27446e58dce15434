#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <glib-unix.h>

#include "shell/hand_over_wire.h"

namespace orvik::shell {

namespace {

constexpr auto kHandOverRetryFor = std::chrono::seconds(3);

std::uint32_t u32_of(const char bytes[4]) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return v;
}

// A folder only this user can use: ours, a real directory, mode 0700.
bool private_folder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0077) == 0;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_exact(int fd, char* data, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, data, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

std::string InstanceLock::lock_folder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    if (private_folder(xdg)) return xdg;
  }
  const std::string fallback = "/tmp/orvik-" + std::to_string(getuid());
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return private_folder(fallback) ? fallback : std::string();
}

InstanceLock::InstanceLock(std::string identifier) : identifier_(std::move(identifier)) {}

InstanceLock::~InstanceLock() {
  if (watch_id_ != 0) g_source_remove(watch_id_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    unlink((folder_ + "/" + identifier_ + ".sock").c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

InstanceLock::Result InstanceLock::acquire() {
  folder_ = lock_folder();
  if (folder_.empty()) return Result::kError;
  const std::string path = folder_ + "/" + identifier_ + ".lock";
  lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return Result::kError;
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Result::kAcquired;
  const bool busy = errno == EWOULDBLOCK;
  ::close(lock_fd_);
  lock_fd_ = -1;
  return busy ? Result::kHeldElsewhere : Result::kError;
}

bool InstanceLock::listen(Receiver receiver) {
  receiver_ = std::move(receiver);
  const std::string path = folder_ + "/" + identifier_ + ".sock";
  sockaddr_un addr{};
  if (!socket_address(path, addr)) return false;
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return false;
  unlink(path.c_str());  // left by an instance that died; we hold the lock now
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  chmod(path.c_str(), 0600);
  watch_id_ = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](int, GIOCondition, gpointer self) -> gboolean {
        static_cast<InstanceLock*>(self)->accept_one();
        return G_SOURCE_CONTINUE;
      },
      this);
  return true;
}

void InstanceLock::accept_one() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred cred{};
  socklen_t len = sizeof cred;
  HandOver hand_over;
  bool ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
  if (ok) {
    set_timeouts(fd, 2);
    char header[4];
    ok = read_exact(fd, header, 4);
    std::uint32_t total = 0;
    if (ok) {
      total = u32_of(header);
      ok = total <= kHandOverMaxBody;
    }
    std::string body(total, '\0');
    ok = ok && read_exact(fd, body.data(), total) && decode_hand_over(body, hand_over);
    const char ack = ok ? 1 : 0;
    write_all(fd, &ack, 1);
  }
  ::close(fd);
  if (ok && receiver_) receiver_(std::move(hand_over));
}

bool InstanceLock::hand_over(const HandOver& hand_over) {
  const std::string path = folder_ + "/" + identifier_ + ".sock";
  sockaddr_un addr{};
  if (!socket_address(path, addr)) return false;
  const std::string message = hand_over_message(hand_over);
  const auto give_up = std::chrono::steady_clock::now() + kHandOverRetryFor;
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      set_timeouts(fd, 5);
      char ack = 0;
      const bool ok = write_all(fd, message.data(), message.size()) && read_exact(fd, &ack, 1);
      ::close(fd);
      return ok && ack == 1;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace orvik::shell
