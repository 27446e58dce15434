/*
 * Tests multistream-select. The wire helpers frame each message as a varint length, the text, then
 * a newline, and the newline counts toward a 1,024-byte body limit. append_list nests one framed
 * message per protocol inside a single outer message. dial and listen run the negotiation over a
 * ByteStream and return the agreed protocol together with a stream that must still deliver any
 * bytes that came in behind the negotiation. The tests pair both sides over an in-memory loopback,
 * or play one side by hand with raw bytes, and run_both drives the two coroutines to completion.
 */
#include "net/multistream/negotiation.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "net/multistream/wire.h"
#include "support/stream_test_support.h"
#include "support/loopback_pair.h"

namespace orvik::net::multistream {
namespace {

using orvik::testing::make_loopback_pair;
using testing::bytes_of;
using testing::from_hex;
using testing::read_exactly;
using testing::read_to_end;
using testing::run_both;
using testing::write_text;

// Outside coroutine bodies: g++ 12 cannot build initializer lists inside them.
const std::vector<std::string> kNoiseOnly = {"/noise"};

// Frames text with append_message and returns the bytes as a string, so expected wire bytes can be
// joined with plain string addition.
std::string message(std::string_view text) {
  std::vector<std::uint8_t> out;
  append_message(out, text);
  return {out.begin(), out.end()};
}

// The expected decode result for one input. text is null where it is too long to spell out. text
// and consumed are only checked when status is kMessage.
struct FrameCase {
  const char* name;
  std::vector<std::uint8_t> input;
  FrameStatus status;
  const char* text;
  std::size_t consumed;
};

// The prefix counts the newline. "\x13" is 19: the 18 header bytes plus "\n", so consumed is 20
// with a one-byte prefix. The largest accepted body is 1,024 bytes, consumed as 1,026 with its
// two-byte prefix. Only the first of two messages is taken. Too-short input is kIncomplete. A
// 1,025-byte body, a zero length, a body not ending in newline, and a prefix whose bytes so far
// already pass the limit are all kInvalid, even before their bodies arrive.
TEST(MultistreamWire, DecodesOneMessageAndRefusesBadFraming) {
  std::vector<std::uint8_t> longest = from_hex("8008");  // 1024
  // 1,023 bytes of text plus the newline make the 1,024-byte body the prefix announces.
  longest.insert(longest.end(), 1023, 'a');
  longest.push_back('\n');
  std::vector<std::uint8_t> too_long = from_hex("8108");  // 1025
  // The body is as long as its prefix says, so the refusal comes from the limit and not from a
  // short read.
  too_long.insert(too_long.end(), 1025, 'a');
  const FrameCase cases[] = {
      {"header", bytes_of("\x13/multistream/1.0.0\n"), FrameStatus::kMessage, "/multistream/1.0.0", 20},
      {"two messages: only the first", bytes_of("\x03na\n\x03na\n"), FrameStatus::kMessage, "na", 4},
      {"newline only", bytes_of("\x01\n"), FrameStatus::kMessage, "", 2},
      {"1,024 bytes", longest, FrameStatus::kMessage, nullptr, 1026},
      {"empty", {}, FrameStatus::kIncomplete, nullptr, 0},
      {"body cut short", bytes_of("\x07/noise"), FrameStatus::kIncomplete, nullptr, 0},
      {"prefix cut short", from_hex("80"), FrameStatus::kIncomplete, nullptr, 0},
      {"1,025 bytes", too_long, FrameStatus::kInvalid, nullptr, 0},
      {"huge length, refused before the body", from_hex("ffffff7f"), FrameStatus::kInvalid, nullptr, 0},
      {"long prefix still open", from_hex("ffff"), FrameStatus::kInvalid, nullptr, 0},
      {"zero length", from_hex("00"), FrameStatus::kInvalid, nullptr, 0},
      {"no trailing newline", bytes_of("\x03nax"), FrameStatus::kInvalid, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = decode_message(c.input);
    EXPECT_EQ(frame.status, c.status);
    if (c.status == FrameStatus::kMessage) {
      if (c.text) {
        EXPECT_EQ(frame.text, c.text);
      }
      EXPECT_EQ(frame.consumed, c.consumed);
    }
  }
}

// The list answer is one outer message whose body is the framed message for each protocol, back to
// back.
TEST(MultistreamWire, ListAnswerNestsOneMessagePerProtocol) {
  std::vector<std::uint8_t> out;
  const std::vector<std::string> protocols = {"/noise", "/yamux/1.0.0"};
  append_list(out, protocols);
  const auto frame = decode_message(out);
  ASSERT_EQ(frame.status, FrameStatus::kMessage);
  EXPECT_EQ(frame.text, message("/noise") + message("/yamux/1.0.0"));
}

// One negotiation case. An empty agreed means both sides must fail.
struct NegotiationCase {
  const char* name;
  std::vector<std::string> dialer;
  std::vector<std::string> listener;
  std::string agreed;          // empty: no agreement
  std::error_code dial_error;  // seen at dial, or at the lazy dialer's first read
};

// Negotiates over loopback, then the dialer sends a payload at once and the
// listener answers: nothing sent right behind the negotiation may be lost.
TEST(Multistream, DialerAndListenerAgreeAndKeepTheBytesThatFollow) {
  // The dialer's order wins over the listener's ("first of several accepted"), and the dialer
  // moves to its next proposal after each "na". With a single proposal the dialer is lazy, so a
  // refusal only shows up at its first read and not at dial.
  const NegotiationCase cases[] = {
      {"single proposal, lazy", {"/noise"}, {"/noise"}, "/noise", {}},
      {"listener knows several", {"/yamux/1.0.0"}, {"/mplex/6.7.0", "/yamux/1.0.0"}, "/yamux/1.0.0", {}},
      {"second proposal after na", {"/tls/1.0.0", "/noise"}, {"/noise"}, "/noise", {}},
      {"third proposal after two na", {"/a", "/b", "/c"}, {"/c", "/d"}, "/c", {}},
      {"first of several accepted", {"/noise", "/tls/1.0.0"}, {"/tls/1.0.0", "/noise"}, "/noise", {}},
      {"lazy proposal refused", {"/tls/1.0.0"}, {"/noise"}, "", Error::kNoCommonProtocol},
      {"all proposals refused", {"/tls/1.0.0", "/secio/1.0.0"}, {"/noise"}, "", Error::kNoCommonProtocol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [a, b] = make_loopback_pair(io);
    struct Side {
      std::error_code error;
      std::string protocol;
      std::string received;
    };
    // The dialer half-closes after its payload so the listener's read_to_end can end. Its own read
    // error goes into side.error, which is where a lazy refusal appears.
    auto dialer = [&](ByteStreamPtr s) -> asio::awaitable<Side> {
      auto r = co_await dial(std::move(s), c.dialer);
      if (!r) co_return Side{r.error(), {}, {}};
      Side side{{}, r->protocol, {}};
      co_await write_text(*r->stream, "ping from dialer");
      co_await r->stream->shutdown_write();
      side.received = co_await read_to_end(*r->stream, &side.error);
      co_return side;
    };
    // The listener reads to the end before it answers. This orders the exchange as ping then pong,
    // and each side's half-close ends the other's read.
    auto listener = [&](ByteStreamPtr s) -> asio::awaitable<Side> {
      auto r = co_await listen(std::move(s), c.listener);
      if (!r) co_return Side{r.error(), {}, {}};
      Side side{{}, r->protocol, {}};
      side.received = co_await read_to_end(*r->stream, &side.error);
      co_await write_text(*r->stream, "pong from listener");
      co_await r->stream->shutdown_write();
      co_return side;
    };
    auto [d, l] = run_both(io, dialer(std::move(a)), listener(std::move(b)));
    EXPECT_EQ(d.error, c.dial_error) << d.error.message();
    // On refusal only the listener's failure is checked; protocols and payloads mean nothing then.
    if (c.agreed.empty()) {
      EXPECT_TRUE(l.error);
      continue;
    }
    EXPECT_FALSE(l.error) << l.error.message();
    EXPECT_EQ(d.protocol, c.agreed);
    EXPECT_EQ(l.protocol, c.agreed);
    EXPECT_EQ(l.received, "ping from dialer");
    EXPECT_EQ(d.received, "pong from listener");
  }
}

// A dialer that writes everything in one go, as js-libp2p does: header,
// proposals and the first bytes of the next protocol in a single write.
TEST(Multistream, ListenerParsesSeveralMessagesFromOneReadAndAnswersExactly) {
  asio::io_context io;
  auto streams = make_loopback_pair(io);
  auto& raw = streams.first;
  auto& b = streams.second;
  // One write holds the header, an "ls" request, a proposal the listener lacks, the proposal it
  // accepts, and 11 bytes meant for the next protocol.
  const std::string burst = message("/multistream/1.0.0") + message("ls") + message("/tls/1.0.0") +
                            message("/noise") + "NOISE-BYTES";
  // The listener must answer each message in order. It echoes the header, answers ls with the list
  // of its protocols, refuses /tls/1.0.0 with na, then echoes /noise.
  const std::string expected_answer = message("/multistream/1.0.0") +
                                      [] {
                                        std::vector<std::uint8_t> out;
                                        const std::vector<std::string> p = {"/noise"};
                                        append_list(out, p);
                                        return std::string(out.begin(), out.end());
                                      }() +
                                      message("na") + message("/noise");
  auto dialer = [&]() -> asio::awaitable<std::string> {
    co_await write_text(*raw, burst);
    // Reads exactly the answer's length, so the dialer does not wait for bytes the listener never
    // sends.
    co_return co_await read_exactly(*raw, expected_answer.size());
  };
  auto listener = [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto r = co_await listen(std::move(b), kNoiseOnly);
    if (!r) co_return std::pair{std::string("error: ") + r.error().message(), std::string()};
    // These 11 bytes are "NOISE-BYTES". They arrived in the same read as the negotiation messages
    // and must still come out of the returned stream.
    std::string rest = co_await read_exactly(*r->stream, 11);
    co_return std::pair{r->protocol, rest};
  };
  const auto result = run_both(io, dialer(), listener());
  const auto& answer = result.first;
  const auto& agreed = result.second;
  EXPECT_EQ(answer, expected_answer);
  EXPECT_EQ(agreed.first, "/noise");
  EXPECT_EQ(agreed.second, "NOISE-BYTES");
}

// A lazy dialer with one proposal returns from dial before any answer arrives. The listener's
// verdict then becomes the error of the dialer's first read. na gives kNoCommonProtocol, a wrong
// header or an oversized frame gives kMalformedMessage, an echo of another protocol gives
// kUnexpectedAnswer, and end of stream gives kClosed.
TEST(Multistream, LazyDialerWritesHeaderAndProposalInOneGoAndChecksTheAnswerAtFirstRead) {
  struct Case {
    const char* name;
    std::string listener_answer;
    std::error_code read_error;
    const char* read_text;
  };
  // In the oversized case the header is followed by the same two-byte prefix for 1,025 bytes as in
  // the framing test, with no body, so the prefix alone leads to the refusal.
  const Case cases[] = {
      {"accepted, data behind", message("/multistream/1.0.0") + message("/noise") + "DATA", {}, "DATA"},
      {"refused", message("/multistream/1.0.0") + message("na"), Error::kNoCommonProtocol, ""},
      {"wrong header", message("/multistream/2.0.0") + message("/noise"), Error::kMalformedMessage, ""},
      {"other protocol echoed", message("/multistream/1.0.0") + message("/tls"), Error::kUnexpectedAnswer,
       ""},
      {"closed before answering", "", Error::kClosed, ""},
      {"oversized answer", message("/multistream/1.0.0") + std::string("\x81\x08", 2), Error::kMalformedMessage,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [a, raw] = make_loopback_pair(io);
    auto dialer = [&]() -> asio::awaitable<std::pair<std::error_code, std::string>> {
      auto r = co_await dial(std::move(a), kNoiseOnly);
      if (!r) co_return std::pair{r.error(), std::string()};
      // Writing goes on before the answer is known.
      co_await write_text(*r->stream, "EARLY");
      std::error_code ec;
      auto text = co_await read_to_end(*r->stream, &ec);
      // The stream still knows its executor once the first read has passed
      // the negotiation (layers above ask for it).
      EXPECT_TRUE(r->stream->executor() == asio::any_io_executor(io.get_executor()));
      co_return std::pair{ec, text};
    };
    // Plays the listener by hand. It reads exactly what the lazy dialer should have written before
    // any answer, then writes the scripted answer and half-closes so the dialer's read_to_end
    // finishes.
    auto peer = [&]() -> asio::awaitable<std::string> {
      const std::string expected = message("/multistream/1.0.0") + message("/noise") + "EARLY";
      auto got = co_await read_exactly(*raw, expected.size());
      co_await write_text(*raw, c.listener_answer);
      co_await raw->shutdown_write();
      co_return got;
    };
    auto [d, seen] = run_both(io, dialer(), peer());
    EXPECT_EQ(seen, message("/multistream/1.0.0") + message("/noise") + "EARLY");
    EXPECT_EQ(d.first, c.read_error) << d.first.message();
    EXPECT_EQ(d.second, c.read_text);
  }
}

// The listener reads the first byte of any input as a length. "GET..." plus 80 bytes is long
// enough to reach the end of that length, where a newline is missing, so it is kMalformedMessage.
// The short request and a dialer that stops after the header end first, so they are kClosed. A
// body over 1,024 bytes is kMalformedMessage.
TEST(Multistream, ListenerRefusesBadDialers) {
  struct Case {
    const char* name;
    std::string dialer_sends;
    std::error_code error;
  };
  const Case cases[] = {
      {"wrong header", message("/multistream/2.0.0") + message("/noise"), Error::kMalformedMessage},
      {"not multistream at all", "GET / HTTP/1.1\r\n" + std::string(80, 'x'), Error::kMalformedMessage},
      {"not multistream, cut short", "GET / HTTP/1.1\r\n\r\n", Error::kClosed},
      {"proposal over 1,024 bytes", message("/multistream/1.0.0") + message(std::string(1100, 'x')),
       Error::kMalformedMessage},
      {"closes after the header", message("/multistream/1.0.0"), Error::kClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [raw, b] = make_loopback_pair(io);
    auto dialer = [&]() -> asio::awaitable<int> {
      co_await write_text(*raw, c.dialer_sends);
      // The dialer half-closes and drains, so the listener sees end of stream and does not wait on
      // a partial message.
      co_await raw->shutdown_write();
      co_await read_to_end(*raw);
      co_return 0;
    };
    auto listener = [&]() -> asio::awaitable<std::error_code> {
      auto r = co_await listen(std::move(b), kNoiseOnly);
      co_return r ? std::error_code{} : r.error();
    };
    auto [ignored, error] = run_both(io, dialer(), listener());
    EXPECT_EQ(error, c.error) << error.message();
  }
}

}  // namespace
}  // namespace orvik::net::multistream
