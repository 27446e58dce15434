// InstanceLock: the single-instance fallback that needs no bus: a per-user
// lock file (flock) and a Unix socket beside it in $XDG_RUNTIME_DIR, or in
// /tmp/orvik-<uid> (made 0700 and checked to be ours). The holder of the lock
// listens on the socket on the default GLib main context; a later start sends
// its hand-over there (hand_over_wire.h) and waits for the holder's one-byte
// answer. Internal to the shell.
#ifndef ORVIK_SHELL_INSTANCE_LOCK_H_
#define ORVIK_SHELL_INSTANCE_LOCK_H_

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

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_INSTANCE_LOCK_H_
