// The lock socket from both ends, in one process: a holder on the default
// GLib main context, which the test thread runs, and later starts or
// misbehaving clients on threads of their own.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include <glib.h>

#include "shell/hand_over_wire.h"
#include "shell/instance_lock.h"

namespace orvik::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Delivery = InstanceLock::Delivery;

// Every InstanceLock here uses this identifier, so a later start looks for the same lock as the
// fixture's holder.
constexpr char kIdentifier[] = "com.orvik.test.lock";

// Four bytes, little-endian, the form of the wire's length prefix.
std::string u32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

std::string message_of(const std::string& body) { return u32(static_cast<std::uint32_t>(body.size())) + body; }

// Returns -1 when nothing listens at the path. The path is cut to fit sun_path, with room left for
// its terminating NUL.
int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because a stream send may write only part of the bytes. MSG_NOSIGNAL turns a closed peer
// into an error return instead of a SIGPIPE that would end the test.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (w <= 0) return;  // the holder may have refused and closed already
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

// What a client hears from the holder after it has sent its bytes.
enum class Heard { kTaken, kRefused, kClosed, kNothing };

// Waits up to wait for one byte. None in time is Nothing, end of stream or an error is Closed,
// kHandOverTaken is Taken, and any other byte is Refused.
Heard hear(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return Heard::kNothing;
  char byte = 0;
  if (::recv(fd, &byte, 1, 0) != 1) return Heard::kClosed;
  return byte == kHandOverTaken ? Heard::kTaken : Heard::kRefused;
}

// A client that sends `bytes` (then stops sending, when `then_stop`) and
// listens for up to `wait`.
std::future<Heard> raw_client(std::string path, std::string bytes, bool then_stop,
                              std::chrono::milliseconds wait = 5s) {
  // Captures by copy, since the task runs after the caller's arguments may be gone; a failed
  // connect reads as Closed.
  return std::async(std::launch::async, [=] {
    const int fd = connect_to(path);
    if (fd < 0) return Heard::kClosed;
    send_all(fd, bytes);
    // Half-closing the write side lets the holder see end of stream while the client can still
    // read its answer.
    if (then_stop) ::shutdown(fd, SHUT_WR);
    const Heard heard = hear(fd, wait);
    ::close(fd);
    return heard;
  });
}

// A later start of ours: a second InstanceLock, on a thread of its own.
std::future<Delivery> later_start(HandOver hand_over) {
  // acquire must find the lock held elsewhere. Any other result returns NoAnswer, so the test
  // fails on the delivery it checks.
  return std::async(std::launch::async, [h = std::move(hand_over)] {
    InstanceLock later(kIdentifier);
    if (later.acquire() != InstanceLock::Result::kHeldElsewhere) return Delivery::kNoAnswer;
    return later.hand_over(h);
  });
}

template <typename T>
bool ready(const std::future<T>& f) {
  // A zero wait polls without blocking, so run_until can test readiness between turns of the loop.
  return f.wait_for(0s) == std::future_status::ready;
}

// ru_maxrss is the process's peak resident size, in KiB on Linux, and never goes down.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class LockSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/orvik-lock-test-XXXXXX";  // mkdtemp makes it 0700
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    // Each test gets a fresh mkdtemp folder as XDG_RUNTIME_DIR before its holder acquires the
    // lock.
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    holder_ = std::make_unique<InstanceLock>(kIdentifier);
    ASSERT_EQ(holder_->acquire(), InstanceLock::Result::kAcquired);
  }

  void TearDown() override {
    // The holder is destroyed first, while its folder still exists, and only then is the folder
    // removed.
    holder_.reset();
    std::filesystem::remove_all(folder_);
  }

  void listen() {
    // Received hand-overs are appended on the main context, which only this thread runs, so
    // received_ needs no lock.
    ASSERT_TRUE(holder_->listen([this](HandOver h) { received_.push_back(std::move(h)); }));
  }

  // Runs the default main context (the holder's) until `done` or `limit`.
  template <typename Done>
  bool run_until(Done done, Clock::duration limit) {
    // A 10 ms timer that does nothing wakes the blocking iteration, so done() and the time limit
    // are checked at least that often, even when done() is changed by another thread.
    const guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    return done();
  }

  std::string folder_;
  std::unique_ptr<InstanceLock> holder_;
  std::vector<HandOver> received_;
};

TEST_F(LockSocketTest, AWholeHandOverReachesTheReceiverOnceAndIsAnsweredTaken) {
  listen();
  const HandOver mine{{"/usr/bin/orvik_launcher", "orvik-p2p://6162"}, "/home/user", "tok"};
  auto later = later_start(mine);
  // The later start blocks on its own thread, so the holder can answer only while this thread
  // iterates the main context.
  ASSERT_TRUE(run_until([&] { return ready(later); }, 5s));
  EXPECT_EQ(later.get(), Delivery::kTaken);
  // Runs 100 ms longer, so a second, duplicate delivery would have time to show.
  run_until([] { return false; }, 100ms);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], mine);
}

// Before any test that could raise this process's peak memory first.
TEST_F(LockSocketTest, ALengthOf4GiBTakesNoMemory) {
  listen();
  const long before = peak_rss_kib();
  auto client = raw_client(holder_->socket_path(), u32(0xFFFFFFFF), false);
  ASSERT_TRUE(run_until([&] { return ready(client); }, 10s));
  EXPECT_EQ(client.get(), Heard::kRefused);
  // 64 MiB is far below the 4 GiB the length announces, so growth under it means no buffer of that
  // size was made.
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "peak memory grew (KiB)";
}

TEST_F(LockSocketTest, RefusesBadMessagesAtOnceAndHandsNothingOn) {
  listen();
  // Magic, version 2, the directory "/" and an empty token: the fixed start of a body, before its
  // argument count.
  const std::string start = std::string("ORVH") + u32(2) + u32(1) + "/" + u32(0);
  // One argument over the count that decodes, each argument present as an empty text.
  std::string too_many_args = start + u32(4097);
  for (int i = 0; i < 4097; ++i) too_many_args += u32(0);
  const std::string good = hand_over_message({{"orvik", "orvik-p2p://6162"}, "/", ""});
  struct Case {
    const char* name;
    std::string bytes;
    bool then_stop;
  };
  const Case cases[] = {
      {"a length of 4 GiB", u32(0xFFFFFFFF), false},
      {"a length one past the longest body", u32(kHandOverMaxBody + 1), false},
      {"a body cut short, then the sender stops", good.substr(0, good.size() - 3), true},
      {"too many arguments, every one present", message_of(too_many_args), false},
      {"texts a byte over the limit",
       message_of(start + u32(1) + u32(kHandOverMaxBytes) + std::string(kHandOverMaxBytes, 'a')), false},
      {"another version", message_of("ORVH" + u32(3) + good.substr(12)), false},
  };
  for (const auto& c : cases) {
    auto client = raw_client(holder_->socket_path(), c.bytes, c.then_stop);
    // Well before the read deadline: these are refused as soon as they show.
    ASSERT_TRUE(run_until([&] { return ready(client); }, kHandOverReadDeadline / 2)) << c.name;
    EXPECT_EQ(client.get(), Heard::kRefused) << c.name;
  }
  EXPECT_TRUE(received_.empty());
}

TEST_F(LockSocketTest, ASlowSenderHoldsUpNeitherTheLoopNorALaterStart) {
  listen();
  // The main loop's heartbeat: the longest time between two of its turns.
  struct Beat {
    // Each tick records the largest gap since the previous one, so a handler that blocks the loop
    // shows up as a long gap.
    Clock::time_point last = Clock::now();
    Clock::duration longest_gap{};
  } beat;
  const guint beat_id = g_timeout_add(
      20,
      [](gpointer p) -> gboolean {
        auto& b = *static_cast<Beat*>(p);
        const auto now = Clock::now();
        b.longest_gap = std::max(b.longest_gap, now - b.last);
        b.last = now;
        return G_SOURCE_CONTINUE;
      },
      &beat);

  // Announces a 64-byte body, then sends a byte every 1.5 s until answered.
  std::atomic<bool> slow_connected{false};
  // The slow client announces 64 bytes but sends 4 at once, then one byte every 1.5 s. The
  // remaining 60 bytes would take about 90 s, so only the read deadline can end it sooner.
  auto slow = std::async(std::launch::async, [&, path = holder_->socket_path()] {
    const auto started = Clock::now();
    const int fd = connect_to(path);
    slow_connected = true;
    send_all(fd, u32(64) + "ORVH");
    Heard heard = Heard::kNothing;
    for (int i = 0; i < 60 && heard == Heard::kNothing; ++i) {
      heard = hear(fd, 1500ms);
      if (heard == Heard::kNothing) send_all(fd, "x");
    }
    ::close(fd);
    return std::make_pair(heard, Clock::now() - started);
  });
  ASSERT_TRUE(run_until([&] { return slow_connected.load(); }, 2s));
  // The pause lets the holder accept the slow connection before the later start arrives.
  run_until([] { return false; }, 200ms);

  const HandOver mine{{"orvik", "orvik-p2p://6162"}, "/home/user", ""};
  const auto later_started = Clock::now();
  auto later = later_start(mine);
  ASSERT_TRUE(run_until([&] { return ready(later); }, 5s));
  const auto later_took = Clock::now() - later_started;
  EXPECT_EQ(later.get(), Delivery::kTaken);
  // Under a second means the holder served the second connection while the first was still
  // unfinished.
  EXPECT_LT(later_took, 1s) << "the later start waited behind the slow one";
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], mine);

  // The slow one is cut at the deadline for its whole message.
  ASSERT_TRUE(run_until([&] { return ready(slow); }, kHandOverReadDeadline + 3s));
  const auto [heard, slow_took] = slow.get();
  EXPECT_EQ(heard, Heard::kRefused);
  // The refusal must come around the deadline, long before the slow client would run out of bytes
  // to send.
  EXPECT_LT(slow_took, kHandOverReadDeadline + 2s);
  EXPECT_EQ(received_.size(), 1u);
  g_source_remove(beat_id);
  // Gaps under 500 ms between 20 ms ticks show that no read waited on the slow client.
  EXPECT_LT(beat.longest_gap, 500ms) << "the main loop was held";
}

TEST_F(LockSocketTest, AHolderBusyPastTheDeadlineStillTakesAMessageItWasReading) {
  listen();
  // Bigger than the socket's buffers: part of it waits in the sender until
  // the holder reads again.
  const HandOver mine{{"orvik", "orvik-p2p://" + std::string(900'000, 'a')}, "/", ""};
  const std::string message = hand_over_message(mine);
  std::promise<void> go_on;
  std::atomic<bool> first_part_sent{false};
  auto client = std::async(std::launch::async, [&, path = holder_->socket_path()] {
    const int fd = connect_to(path);
    // The first 100 000 bytes go out, then the sender pauses until the test lets it go on.
    send_all(fd, std::string_view(message).substr(0, 100'000));
    first_part_sent = true;
    go_on.get_future().wait();
    send_all(fd, std::string_view(message).substr(100'000));
    const Heard heard = hear(fd, 10s);
    ::close(fd);
    return heard;
  });
  ASSERT_TRUE(run_until([&] { return first_part_sent.load(); }, 2s));
  run_until([] { return false; }, 200ms);  // the holder reads the first part
  go_on.set_value();
  // Sleeping here stops the main context for longer than the read deadline, while the rest of the
  // message waits in the socket. The message must still be taken, so time the holder itself spent
  // busy does not count against the sender.
  std::this_thread::sleep_for(kHandOverReadDeadline + 1s);  // the main thread busy
  ASSERT_TRUE(run_until([&] { return ready(client); }, kHandOverReadDeadline + 3s));
  EXPECT_EQ(client.get(), Heard::kTaken);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], mine);
}

TEST_F(LockSocketTest, ALaterStartWaitsForAHolderStillStartingToListen) {
  const HandOver mine{{"orvik", "orvik-p2p://6162"}, "/", ""};
  auto later = later_start(mine);
  // For a second the holder holds the lock but has not called listen. The later start must keep
  // waiting and be taken once listening begins.
  std::this_thread::sleep_for(1s);
  listen();
  ASSERT_TRUE(run_until([&] { return ready(later); }, 5s));
  EXPECT_EQ(later.get(), Delivery::kTaken);
  EXPECT_EQ(received_.size(), 1u);
}

// A stand-in holder on the socket's path: it holds the lock, and answers as
// each case says.
TEST_F(LockSocketTest, ALaterStartReportsWhatTheHolderAnswered) {
  enum class Holder { kAnswersTaken, kAnswersRefused, kClosesUnanswered, kEndsBeforeAccepting };
  struct Case {
    const char* name;
    Holder holder;
    Delivery expected;
  };
  const Case cases[] = {
      {"taken", Holder::kAnswersTaken, Delivery::kTaken},
      {"refused", Holder::kAnswersRefused, Delivery::kRefused},
      {"closed without an answer", Holder::kClosesUnanswered, Delivery::kNoAnswer},
      {"ended with the connection still queued", Holder::kEndsBeforeAccepting, Delivery::kNoAnswer},
  };
  const std::string path = holder_->socket_path();
  for (const auto& c : cases) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // The holder's socket file is replaced with a plain listener bound to the same path, so each
    // case chooses the answer the later start gets.
    unlink(path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    auto later = later_start({{"orvik", "orvik-p2p://6162"}, "/", ""});
    // The later start waits, whatever time it takes the holder to answer.
    EXPECT_EQ(later.wait_for(500ms), std::future_status::timeout) << c.name;
    // Closing the listener with the connection still queued ends it unaccepted, which must report
    // NoAnswer rather than Refused.
    if (c.holder == Holder::kEndsBeforeAccepting) {
      ::close(listener);
    } else {
      const int fd = ::accept(listener, nullptr, nullptr);
      ::close(listener);
      if (c.holder != Holder::kClosesUnanswered) {
        // A single byte is the whole answer: kHandOverTaken or kHandOverRefused.
        const char reply = c.holder == Holder::kAnswersTaken ? kHandOverTaken : kHandOverRefused;
        ASSERT_EQ(::send(fd, &reply, 1, MSG_NOSIGNAL), 1);
      }
      ::close(fd);
    }
    ASSERT_EQ(later.wait_for(2s), std::future_status::ready) << c.name;
    EXPECT_EQ(later.get(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orvik::shell
