// InstanceLock: the single-instance fallback that needs no bus: a per-user
// lock file (flock) and a Unix socket beside it in $XDG_RUNTIME_DIR, or in
// /tmp/orvik-<uid> (made 0700 and checked to be ours). The holder of the lock
// listens on the socket on the default GLib main context; a later start sends
// its hand-over there and waits for the holder's one-byte answer. Internal to
// the shell.
#ifndef ORVIK_SHELL_INSTANCE_LOCK_H_
#define ORVIK_SHELL_INSTANCE_LOCK_H_

#include <cstddef>
#include <functional>
#include <string>

#include "shell/hand_over.h"

namespace orvik::shell {

class InstanceLock {
 public:
  using Receiver = std::function<void(HandOver hand_over)>;
  enum class Result { kAcquired, kHeldElsewhere, kError };

  explicit InstanceLock(std::string identifier);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  Result acquire();
  // As holder: serve hand-overs until destroyed. False if the socket fails.
  bool listen(Receiver receiver);
  // As a later start: hand over, retrying briefly while the holder starts.
  // True once the holder has taken it.
  bool hand_over(const HandOver& hand_over);

  // The per-user folder the lock and socket live in (created if needed), or
  // empty when no safe folder exists.
  static std::string lock_folder();

 private:
  void accept_one();
  std::string identifier_;
  std::string folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_id_ = 0;
  Receiver receiver_;
};

// Wire form of one hand-over on the socket: u32 body length, then the body;
// the holder answers one byte, 1 when it took the hand-over, 0 when not. The
// body, every integer u32 little-endian and every text a u32 length and its
// bytes as they are:
//   magic "ORVH", version 2,
//   the working directory, the activation token,
//   the argument count, then each argument.
// (Version 1 had no magic, version or token.) A body with another magic or
// version, cut short, with bytes left over or with more than
// kHandOverMaxArgs arguments is refused whole.
inline constexpr char kHandOverMagic[4] = {'O', 'R', 'V', 'H'};
inline constexpr unsigned kHandOverVersion = 2;
inline constexpr unsigned kHandOverMaxArgs = 4096;
inline constexpr std::size_t kHandOverMaxBytes = 1 << 20;
std::string encode_hand_over(const HandOver& hand_over);
bool decode_hand_over(const std::string& body, HandOver& hand_over);

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_INSTANCE_LOCK_H_
