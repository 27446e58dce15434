/*
 * Exercises the log channel, the forwarder and the app set-up on a four-thread ProgramRuntime,
 * spawning asio coroutines with use_future so the test thread can block on their results. The
 * channel tests check that a bounded send suspends once the queue is full, that order holds, and
 * that a send with no receiver yields false. The forwarder test checks that each line becomes a
 * p2p-log emission with JSON-quoted text and that forwarding ends with the channel. The set-up
 * tests filter emissions by event name because the started engine emits its own p2p-log lines.
 */
#include <gtest/gtest.h>

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "p2p/log_channel.h"
#include "app/program_runtime.h"
#include "app/setup.h"
#include "recording_app.h"

namespace orvik::app {
namespace {

using namespace std::chrono_literals;
using testing::RecordingApp;

// Counts each completed send in sent, so the test thread can see how far the sender got while no
// receiver exists.
asio::awaitable<void> send_numbered(p2p::LogSender tx, int count, std::atomic<int>* sent) {
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(co_await tx.send("line " + std::to_string(i)));
    sent->fetch_add(1);
  }
}

// Collects lines until receive yields an empty result, which happens once every sender is gone and
// the queue is drained.
asio::awaitable<std::vector<std::string>> receive_all(p2p::LogReceiver rx) {
  std::vector<std::string> lines;
  while (auto line = co_await rx.receive()) lines.push_back(*line);
  co_return lines;
}

// Ignores each send's result; tx is destroyed with this coroutine's frame, and that ends the
// channel for the receiver.
asio::awaitable<void> send_lines(p2p::LogSender tx, std::vector<std::string> lines) {
  for (auto& line : lines) co_await tx.send(line);
}

TEST(LogChannel, BoundedSendWaitsForTheReceiverAndKeepsOrder) {
  ProgramRuntime rt(4);
  auto [tx, rx] = p2p::make_log_channel(p2p::LOG_CHANNEL_CAPACITY);
  std::atomic<int> sent{0};
  auto sender = asio::co_spawn(rt.io(), send_numbered(tx, 250, &sent), asio::use_future);
  std::this_thread::sleep_for(200ms);
  // With no receiver yet, the sender has completed exactly the queue's capacity in sends, 100 by
  // the message, and is suspended on the next one.
  EXPECT_EQ(sent.load(), 100) << "the 101st send must wait while 100 lines are queued";

  auto got = asio::co_spawn(rt.io(), receive_all(std::move(rx)), asio::use_future);
  // Returns only after all 250 sends complete, which needs receive_all to drain the queue.
  sender.get();
  { auto drop = std::move(tx); }  // the last sender goes: the channel ends after the queue
  ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
  const auto lines = got.get();
  ASSERT_EQ(lines.size(), 250u);
  for (int i = 0; i < 250; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
}

TEST(LogChannel, SendAfterTheReceiverIsGoneDropsTheLine) {
  ProgramRuntime rt(4);
  // Capacity 2, and the receiver is destroyed at once, so the channel has no reader.
  auto [tx, rx] = p2p::make_log_channel(2);
  { auto gone = std::move(rx); }
  auto sent = asio::co_spawn(rt.io(), tx.send("lost"), asio::use_future);
  ASSERT_EQ(sent.wait_for(2s), std::future_status::ready);
  // The send completes promptly with false instead of waiting for room.
  EXPECT_FALSE(sent.get());
}

TEST(LogForwarder, EmitsEveryLineAsP2pLogThenEnds) {
  ProgramRuntime rt(4);
  auto app = std::make_shared<RecordingApp>();
  auto [tx, rx] = p2p::make_log_channel(p2p::LOG_CHANNEL_CAPACITY);
  // done can become ready only after send_lines has finished and its sender was destroyed, closing
  // the channel.
  auto done = asio::co_spawn(rt.io(), forward_p2p_logs(app, std::move(rx)), asio::use_future);
  auto sent = asio::co_spawn(
      rt.io(),
      send_lines(std::move(tx), {"Escutando em /ip4/127.0.0.1/tcp/4001", "<b>\"quoted\"</b>",
                                 "<b>\"quoted\"</b>"}),
      asio::use_future);
  sent.get();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "forwarder must end with the channel";
  const auto emitted = app->emissions();
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[0].event, "p2p-log");
  EXPECT_EQ(emitted[0].payload, "\"Escutando em /ip4/127.0.0.1/tcp/4001\"");
  // Inner quotes are backslash-escaped inside the JSON string, and the repeated line is emitted
  // again rather than skipped.
  EXPECT_EQ(emitted[1].payload, "\"<b>\\\"quoted\\\"</b>\"");
  EXPECT_EQ(emitted[2].payload, emitted[1].payload);
}

// The emissions of one event name, in order. The engine started by the set-up
// step emits "p2p-log" lines of its own meanwhile.
template <typename Emissions>
Emissions only(const Emissions& all, const std::string& event) {
  Emissions out;
  for (const auto& e : all) {
    if (e.event == event) out.push_back(e);
  }
  return out;
}

TEST(SetupApp, AutoStartEmitsTheLinkOnceAfterOneSecond) {
  ProgramRuntime rt(4);
  auto app = std::make_shared<RecordingApp>();
  const auto start = std::chrono::steady_clock::now();
  setup_app(app, rt.io(), rt.node_executor(), "orvik-p2p://6162 c");
  // Polls every 10 ms for up to 3 s for the first auto-start-download. The following 300 ms sleep
  // gives a second one time to show up.
  while (only(app->emissions(), "auto-start-download").empty() && std::chrono::steady_clock::now() - start < 3s) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms);
  const auto emitted = only(app->emissions(), "auto-start-download");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].payload, "\"orvik-p2p://6162 c\"");
  // Times are measured from just before setup_app, so the emission must fall within
  // [AUTO_START_DELAY, AUTO_START_DELAY + 500 ms).
  EXPECT_GE(emitted[0].at - start, AUTO_START_DELAY);
  EXPECT_LT(emitted[0].at - start, AUTO_START_DELAY + 500ms);
}

TEST(SetupApp, WithoutALinkOnlyTheEnginesLinesAreEmitted) {
  ProgramRuntime rt(4);
  auto app = std::make_shared<RecordingApp>();
  setup_app(app, rt.io(), rt.node_executor(), "");
  // Waiting past AUTO_START_DELAY gives any auto-start emission time to appear.
  std::this_thread::sleep_for(AUTO_START_DELAY + 300ms);
  const auto all = app->emissions();
  EXPECT_TRUE(only(all, "auto-start-download").empty());
  const auto logs = only(all, "p2p-log");
  // Equal sizes mean every emission was a p2p-log line.
  EXPECT_EQ(logs.size(), all.size());
  // The engine runs: its listen lines reach the forwarder.
  ASSERT_FALSE(logs.empty());
  // rfind from position 0 is a prefix test. The first engine line must be a JSON string beginning
  // with that listen text.
  EXPECT_EQ(logs[0].payload.rfind("\"Rede Secura P2P ativa em: /ip4/", 0), 0u) << logs[0].payload;
}

}  // namespace
}  // namespace orvik::app
