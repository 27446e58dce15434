#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include <glib-unix.h>

#include "shell/hand_over_wire.h"

namespace orvik::shell {

namespace {

using Clock = std::chrono::steady_clock;

// How long a later start keeps trying to connect while the holder of the
// lock is still starting to listen.
constexpr auto kConnectRetryFor = std::chrono::seconds(3);
constexpr auto kConnectRetryEvery = std::chrono::milliseconds(50);
// A deadline that comes later than this was held up by the holder itself.
constexpr auto kLateByTheHolder = std::chrono::milliseconds(500);
constexpr std::size_t kReadPiece = 64 * 1024;

// A folder only this user can use: ours, a real directory, mode 0700.
bool private_folder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0077) == 0;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_byte(int fd, char& byte) {
  while (true) {
    const ssize_t r = ::recv(fd, &byte, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    return r == 1;
  }
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

// One accepted connection, owned by connections_ until it is answered or
// dropped; its two GLib sources point at it and go with it.
struct InstanceLock::Connection {
  InstanceLock* owner = nullptr;
  int fd = -1;
  HandOverReader reader;
  guint watch_id = 0;
  guint deadline_id = 0;
  Clock::time_point deadline;
  std::list<std::unique_ptr<Connection>>::iterator self;
};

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
  while (!connections_.empty()) close_connection(*connections_.front());
  if (watch_id_ != 0) g_source_remove(watch_id_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    unlink(socket_path().c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string InstanceLock::socket_path() const { return folder_ + "/" + identifier_ + ".sock"; }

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
  const std::string path = socket_path();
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
        static_cast<InstanceLock*>(self)->accept_pending();
        return G_SOURCE_CONTINUE;
      },
      this);
  return true;
}

void InstanceLock::accept_pending() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0) return;  // none left (or one that went away before we took it)
    if (!same_user(fd)) {
      ::close(fd);
      continue;
    }
    connections_.push_back(std::make_unique<Connection>());
    Connection& c = *connections_.back();
    c.owner = this;
    c.fd = fd;
    c.self = std::prev(connections_.end());
    c.watch_id = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](int, GIOCondition, gpointer p) -> gboolean {
          auto& conn = *static_cast<Connection*>(p);
          return conn.owner->read_available(conn) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        &c);
    arm_deadline(c);
    // A later start sends at once: its message is often here already.
    read_available(c);
  }
}

void InstanceLock::arm_deadline(Connection& c) {
  c.deadline = Clock::now() + kHandOverReadDeadline;
  c.deadline_id = g_timeout_add(
      static_cast<guint>(kHandOverReadDeadline.count()),
      [](gpointer p) -> gboolean {
        auto& conn = *static_cast<Connection*>(p);
        conn.deadline_id = 0;  // this source ends as the function returns
        conn.owner->on_deadline(conn);
        return G_SOURCE_REMOVE;
      },
      &c);
}

bool InstanceLock::read_available(Connection& c) {
  char piece[kReadPiece];
  while (c.reader.state() == HandOverReader::State::kReading) {
    const ssize_t r = ::recv(c.fd, piece, sizeof piece, 0);
    if (r > 0) {
      c.reader.feed(std::string_view(piece, static_cast<std::size_t>(r)));
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      c.reader.end();  // the sender closed, or the connection broke
    }
  }
  answer(c);
  return false;
}

void InstanceLock::on_deadline(Connection& c) {
  // Whatever came while the timer waited counts, even if it came late.
  if (!read_available(c)) return;
  if (Clock::now() - c.deadline > kLateByTheHolder) {
    // This instance was busy or stopped past the deadline: the sender gets
    // the time back.
    arm_deadline(c);
    return;
  }
  c.reader.end();
  answer(c);
}

void InstanceLock::answer(Connection& c) {
  const bool complete = c.reader.state() == HandOverReader::State::kComplete;
  const char reply = complete ? kHandOverTaken : kHandOverRefused;
  // A fresh socket has room for one byte; a failed send means the sender is
  // gone, and then what it sent is not carried out.
  const bool told = ::send(c.fd, &reply, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
  HandOver hand_over = complete ? c.reader.take() : HandOver{};
  close_connection(c);
  if (complete && told && receiver_) receiver_(std::move(hand_over));
}

void InstanceLock::close_connection(Connection& c) {
  if (c.watch_id != 0) g_source_remove(c.watch_id);
  if (c.deadline_id != 0) g_source_remove(c.deadline_id);
  ::close(c.fd);
  connections_.erase(c.self);
}

InstanceLock::Delivery InstanceLock::hand_over(const HandOver& hand_over) {
  sockaddr_un addr{};
  if (!socket_address(socket_path(), addr)) return Delivery::kNoAnswer;
  const std::string message = hand_over_message(hand_over);
  const auto give_up = Clock::now() + kConnectRetryFor;
  int fd = -1;
  while (true) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Delivery::kNoAnswer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    ::close(fd);
    if (Clock::now() >= give_up) return Delivery::kNoAnswer;
    std::this_thread::sleep_for(kConnectRetryEvery);
  }
  // No time limits from here: the connection stays open exactly as long as
  // the holder lives. A failed write may still leave its answer to read.
  write_all(fd, message.data(), message.size());
  char reply = 0;
  const bool answered = read_byte(fd, reply);
  ::close(fd);
  if (!answered) return Delivery::kNoAnswer;
  return reply == kHandOverTaken ? Delivery::kTaken : Delivery::kRefused;
}

}  // namespace orvik::shell
