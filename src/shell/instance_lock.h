// InstanceLock: the single-instance fallback that needs no bus: a per-user
// lock file (flock) and a Unix socket beside it in $XDG_RUNTIME_DIR, or in
// /tmp/orvik-<uid> (made 0700 and checked to be ours). Internal to the shell.
//
// The holder of the lock listens on the socket on the default GLib main
// context, and must be used and destroyed on the thread that runs it. It
// reads every connection apart and without blocking, as its bytes come
// (hand_over_wire.h), each within kHandOverReadDeadline; only processes of
// the same user get in. A whole, valid hand-over is answered "taken" and then
// handed to the receiver on that thread; anything else is answered "refused"
// (or dropped) and never reaches it.
//
// A later start connects, sends its hand-over and waits, without a time limit,
// for the holder's answer: for as long as the holder lives, its connection
// stays open, even while the holder is busy or stopped; when the holder ends,
// the kernel closes the connection and the later start learns it at once.
#ifndef ORVIK_SHELL_INSTANCE_LOCK_H_
#define ORVIK_SHELL_INSTANCE_LOCK_H_

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "shell/hand_over.h"

namespace orvik::shell {

// How long a holder gives one connection for its whole message, counted
// while the holder itself is free to read (a busy main thread or a stopped
// process adds its own delay back).
inline constexpr std::chrono::milliseconds kHandOverReadDeadline{3000};

class InstanceLock {
 public:
  using Receiver = std::function<void(HandOver hand_over)>;
  enum class Result { kAcquired, kHeldElsewhere, kError };
  enum class Delivery {
    kTaken,      // the holder answered that it took the hand-over
    kRefused,    // the holder answered that it refused it
    kNoAnswer,   // no holder listened, or it ended before it answered
  };

  explicit InstanceLock(std::string identifier);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  Result acquire();
  // As holder: serve hand-overs until destroyed. False if the socket fails.
  bool listen(Receiver receiver);
  // As a later start: hand over, retrying for a few seconds while no holder
  // listens yet (one that holds the lock but is still starting), then waiting
  // for its answer as long as it lives.
  Delivery hand_over(const HandOver& hand_over);

  // The per-user folder the lock and socket live in (created if needed), or
  // empty when no safe folder exists.
  static std::string lock_folder();
  // The socket's path; known once acquire() has run.
  std::string socket_path() const;

 private:
  struct Connection;
  void accept_pending();
  void arm_deadline(Connection& connection);
  // Reads what the connection has for now; false once it was answered and
  // closed (the connection is then gone).
  bool read_available(Connection& connection);
  void on_deadline(Connection& connection);
  void answer(Connection& connection);
  void close_connection(Connection& connection);

  std::string identifier_;
  std::string folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_id_ = 0;
  Receiver receiver_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_INSTANCE_LOCK_H_
