// The Yamux protocol rules without I/O: frames in, frames out.
#include "net/yamux/multiplexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/error_of.h"

namespace orvik::net::yamux {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The header's length is passed separately from the payload, so a test can declare a length that
// the bytes do not back up, such as a data header that claims more than the window but carries
// nothing after it.
Bytes frame(FrameType type, std::uint16_t flags, std::uint32_t id, std::uint32_t length, const Bytes& payload = {}) {
  const auto h = encode_header({type, flags, id, length});
  Bytes out(kHeaderSize + payload.size());
  for (std::size_t i = 0; i < kHeaderSize; ++i) out[i] = h[i];
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  return out;
}

// Builds a valid header and then overwrites byte 0 (version) and byte 1 (type), giving headers
// that encode_header would never produce from a FrameType.
Bytes raw_header(std::uint8_t version, std::uint8_t type, std::uint32_t id, std::uint32_t length) {
  auto b = frame(FrameType::kData, 0, id, length);
  b[0] = version;
  b[1] = type;
  return b;
}

// Splits a byte run into headers (and skips payloads).
std::vector<FrameHeader> headers_of(const Bytes& bytes) {
  std::vector<FrameHeader> out;
  std::size_t pos = 0;
  while (pos + kHeaderSize <= bytes.size()) {
    auto h = decode_header(std::span<const std::uint8_t, kHeaderSize>(bytes.data() + pos, kHeaderSize));
    EXPECT_TRUE(h.has_value());
    if (!h) break;
    out.push_back(*h);
    // Only data frames are followed by `length` payload bytes; for the other types the length
    // field carries a value such as a window delta, ping value or go-away code, so only the header
    // is skipped.
    pos += kHeaderSize + (h->type == FrameType::kData ? h->length : 0);
  }
  // Fails if bytes are left over that do not make up a whole header, so trailing partial frames
  // are caught.
  EXPECT_EQ(pos, bytes.size());
  return out;
}

// Moves everything queued on each side to the other until both are quiet.
void pump(Multiplexer& a, Multiplexer& b) {
  // Both outputs are taken before either is delivered, so each round swaps what was queued at its
  // start; the 1000-round bound turns two sides that keep answering each other into a test failure
  // instead of an endless loop.
  for (int round = 0; round < 1000; ++round) {
    auto ab = a.take_output();
    auto ba = b.take_output();
    if (ab.empty() && ba.empty()) return;
    if (!ab.empty()) b.receive(ab);
    if (!ba.empty()) a.receive(ba);
  }
  FAIL() << "pump did not settle";
}

TEST(YamuxHeader, RoundTripsEveryFieldBigEndian) {
  const FrameHeader h{FrameType::kWindowUpdate, kFlagSyn | kFlagFin, 0x01020304, 0xA0B0C0D0};
  const auto bytes = encode_header(h);
  // Layout as the expected bytes show it: version 0, type 1, two flag bytes holding SYN|FIN, then
  // the id and the length, each big-endian.
  const HeaderBytes expected{0, 1, 0, 5, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(decode_header(bytes), h);
}

TEST(YamuxHeader, RefusesUnknownVersionAndType) {
  HeaderBytes b = encode_header({FrameType::kPing, kFlagSyn, 0, 7});
  b[0] = 1;
  EXPECT_FALSE(decode_header(b).has_value());
  // The version is restored first, so the second check fails on the type byte alone.
  b[0] = 0;
  b[1] = 4;
  EXPECT_FALSE(decode_header(b).has_value());
}

// Every case: bytes a client sends to a fresh server session, which must
// answer with GoAway(protocol error) and close.
TEST(YamuxMultiplexer, ProtocolErrorsCloseTheSession) {
  struct Case {
    std::string name;
    Bytes input;
  };
  // Two SYNs for stream 1 arrive in one buffer, so the second one finds the id already open.
  Bytes syn_then_again = frame(FrameType::kWindowUpdate, kFlagSyn, 1, 0);
  auto again = frame(FrameType::kWindowUpdate, kFlagSyn, 1, 0);
  syn_then_again.insert(syn_then_again.end(), again.begin(), again.end());
  Bytes over_window = frame(FrameType::kWindowUpdate, kFlagSyn, 3, 0);
  // Stream 3 is opened first, so the oversized data frame fails on the window and not on an
  // unknown stream.
  auto big = frame(FrameType::kData, 0, 3, kInitialStreamWindow + 1);  // header alone is enough
  over_window.insert(over_window.end(), big.begin(), big.end());

  const std::vector<Case> cases = {
      {"version 1", raw_header(1, 0, 1, 0)},
      {"unknown type", raw_header(0, 9, 1, 0)},
      {"data on stream 0", frame(FrameType::kData, 0, 0, 3, {1, 2, 3})},
      {"window update on stream 0", frame(FrameType::kWindowUpdate, 0, 0, 10)},
      {"server-parity id opened by the client", frame(FrameType::kWindowUpdate, kFlagSyn, 2, 0)},
      {"stream id opened twice", syn_then_again},
      {"data beyond the stream window", over_window},
      {"first data frame beyond the initial window", frame(FrameType::kData, kFlagSyn, 5, kInitialStreamWindow + 1)},
      {"send window overflow", frame(FrameType::kWindowUpdate, kFlagSyn, 7, 0xFFFFFFFFu)},
      {"ping on a stream", frame(FrameType::kPing, kFlagSyn, 1, 0)},
      {"go-away on a stream", frame(FrameType::kGoAway, 0, 1, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case keeps one case's state from leaking into the next.
    Multiplexer server(Role::kServer);
    EXPECT_EQ(server.receive(c.input), yamux::Error::kProtocolError);
    EXPECT_TRUE(server.closed());
    const auto out = headers_of(server.take_output());
    ASSERT_FALSE(out.empty());
    // The GoAway must be the last frame out, on stream 0, with the error code in its length field.
    EXPECT_EQ(out.back(), (FrameHeader{FrameType::kGoAway, 0, 0, kGoAwayProtocolError}));
    EXPECT_FALSE(server.open_stream().has_value());
    // Even a well-formed ping is refused once the session is closed.
    EXPECT_EQ(server.receive(frame(FrameType::kPing, kFlagSyn, 0, 1)), yamux::Error::kProtocolError);
    EXPECT_TRUE(server.take_output().empty()) << "a closed session answers nothing";
  }
}

TEST(YamuxMultiplexer, AnswersPingSynWithAckOfTheSameValueAndIgnoresStrayAcks) {
  Multiplexer server(Role::kServer);
  // The ping's value travels in the length field, and the ACK must echo it unchanged.
  EXPECT_FALSE(server.receive(frame(FrameType::kPing, kFlagSyn, 0, 0xC0FFEE)));
  EXPECT_EQ(headers_of(server.take_output()),
            (std::vector<FrameHeader>{{FrameType::kPing, kFlagAck, 0, 0xC0FFEE}}));
  // An ACK we never asked for must not be answered (an ACK back would be
  // unrequested for the peer, which js-yamux treats as fatal).
  EXPECT_FALSE(server.receive(frame(FrameType::kPing, kFlagAck, 0, 5)));
  EXPECT_TRUE(server.take_output().empty());
  EXPECT_FALSE(server.closed());
}

// An inbound stream is acknowledged by the first frame we send on it, never
// by a frame of its own (two small writes in a row stall under Nagle's
// algorithm until the peer's delayed ACK), and only once.
TEST(YamuxMultiplexer, InboundStreamIsAcknowledgedByItsFirstOutgoingFrame) {
  struct Case {
    std::string name;
    // Captureless lambdas convert to this plain function pointer.
    void (*first)(Multiplexer&, std::uint32_t);
    FrameHeader expected;
  };
  const std::vector<Case> cases = {
      {"data", [](Multiplexer& m, std::uint32_t id) { m.write(id, Bytes{7}); },
       {FrameType::kData, kFlagAck, 1, 1}},
      {"half-close", [](Multiplexer& m, std::uint32_t id) { m.close_write(id); },
       {FrameType::kData, kFlagAck | kFlagFin, 1, 0}},
      {"reset", [](Multiplexer& m, std::uint32_t id) { m.reset(id); },
       {FrameType::kWindowUpdate, kFlagAck | kFlagRst, 1, 0}},
      {"window update after reading",
       [](Multiplexer& m, std::uint32_t id) {
         // A full-window buffer takes all half-window bytes waiting, and consuming that half
         // triggers a window update that grants back exactly the bytes read.
         Bytes buf(kInitialStreamWindow);
         m.read(id, buf);
       },
       {FrameType::kWindowUpdate, kFlagAck, 1, kInitialStreamWindow / 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Multiplexer server(Role::kServer);
    // Half the window is sent so that the read case consumes enough to cross the grant threshold.
    Bytes half(kInitialStreamWindow / 2, 1);
    EXPECT_FALSE(server.receive(frame(FrameType::kData, kFlagSyn, 1, static_cast<std::uint32_t>(half.size()), half)));
    // Accepting the SYN queues nothing; the ACK waits for the first outgoing frame.
    EXPECT_TRUE(server.take_output().empty()) << "no frame of its own for the ACK";
    std::uint32_t id = 0;
    ASSERT_TRUE(server.accept_stream(id));
    c.first(server, id);
    const auto out = headers_of(server.take_output());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), c.expected);
    // Frames after the first, such as data left over from the test, must not repeat the ACK.
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_FALSE(out[i].has(kFlagAck));
    // A reset stream can no longer write, so the later frames are not checked for it.
    if (c.name == "reset") continue;
    server.write(id, Bytes{8});
    server.close_write(id);
    for (const auto& h : headers_of(server.take_output())) EXPECT_FALSE(h.has(kFlagAck)) << "acknowledged twice";
  }
}

TEST(YamuxMultiplexer, HeadersSplitAcrossReadsAreReassembled) {
  Multiplexer server(Role::kServer);
  Bytes in = frame(FrameType::kData, kFlagSyn, 1, 5, {'h', 'e', 'l', 'l', 'o'});
  // One byte per receive call, so every header is split; each call must succeed and leave the
  // stream ready once the last byte lands.
  for (std::uint8_t byte : in) EXPECT_FALSE(server.receive(Bytes{byte}));
  std::uint32_t id = 0;
  ASSERT_TRUE(server.accept_stream(id));
  EXPECT_EQ(id, 1u);
  Bytes buf(16);
  // value() throws if the read failed, which fails the test.
  const std::size_t n = server.read(id, buf).value().bytes;
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(n)), "hello");
}

TEST(YamuxMultiplexer, StreamIdsFollowRoleParityAndOpenWithWindowUpdateSyn) {
  Multiplexer client(Role::kClient), server(Role::kServer);
  // Client ids are odd from 1 and server ids even from 2, each stepping by two: 1, 3 and 2.
  const std::uint32_t c1 = client.open_stream().value();
  const std::uint32_t c2 = client.open_stream().value();
  const std::uint32_t s1 = server.open_stream().value();
  EXPECT_EQ(c1, 1u);
  EXPECT_EQ(c2, 3u);
  EXPECT_EQ(s1, 2u);
  EXPECT_EQ(headers_of(client.take_output()),
            (std::vector<FrameHeader>{{FrameType::kWindowUpdate, kFlagSyn, 1, 0},
                                      {FrameType::kWindowUpdate, kFlagSyn, 3, 0}}));
}

TEST(YamuxMultiplexer, SendsDataInFramesOfAtMost16KiBAndAcceptsLargerOnes) {
  Multiplexer client(Role::kClient), server(Role::kServer);
  const std::uint32_t id = client.open_stream().value();
  // The SYN window update is discarded so only the data frames are counted.
  client.take_output();
  const Bytes data(40000, 0x5A);
  EXPECT_EQ(client.write(id, data).value(), data.size());
  std::vector<std::uint32_t> lengths;
  for (const auto& h : headers_of(client.take_output())) lengths.push_back(h.length);
  // 40000 bytes split as 16384 + 16384 + 7232.
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{16384, 16384, 7232}));

  // js-yamux sends frames as large as the window: one 200,000-byte frame.
  const Bytes big(200000, 0x33);
  EXPECT_FALSE(server.receive(frame(FrameType::kData, kFlagSyn, 1, static_cast<std::uint32_t>(big.size()), big)));
  std::uint32_t in = 0;
  ASSERT_TRUE(server.accept_stream(in));
  Bytes buf(300000);
  // While it stays within the receive window, a frame above 16 KiB is accepted and read back whole
  // in one call.
  EXPECT_EQ(server.read(in, buf).value().bytes, big.size());
}

TEST(YamuxMultiplexer, WriterStopsAtTheWindowUntilTheReaderGrantsMore) {
  Multiplexer client(Role::kClient), server(Role::kServer);
  const std::uint32_t id = client.open_stream().value();
  std::uint32_t in = 0;
  const Bytes data(kInitialStreamWindow + 1000, 1);
  // The write accepts only as much as the send window allows and returns that count, not an error.
  EXPECT_EQ(client.write(id, data).value(), kInitialStreamWindow);
  const auto blocked = client.write(id, std::span(data).subspan(kInitialStreamWindow));
  ASSERT_TRUE(blocked.has_value()) << blocked.error().message();
  // A write against an empty window returns zero bytes taken instead of failing.
  EXPECT_EQ(*blocked, 0u);
  // Delivers the SYN and the data; the window stays exhausted until the server reads.
  pump(client, server);
  ASSERT_TRUE(server.accept_stream(in));

  // Reading less than half the window grants nothing yet; reading half does.
  Bytes buf(kInitialStreamWindow / 2 - 1);
  EXPECT_EQ(server.read(in, buf).value().bytes, buf.size());
  // Reading one byte less than half the window sends no update, so the write below still takes
  // nothing.
  pump(server, client);
  EXPECT_EQ(client.write(id, std::span(data).subspan(kInitialStreamWindow)).value(), 0u);
  Bytes one(1);
  // The extra byte brings the total read to half the window, which releases a grant large enough
  // for the remaining 1000 bytes.
  EXPECT_EQ(server.read(in, one).value().bytes, 1u);
  pump(server, client);
  EXPECT_EQ(client.write(id, std::span(data).subspan(kInitialStreamWindow)).value(), 1000u);
}

TEST(YamuxMultiplexer, StreamLimitRefusesThe513thStreamEitherWay) {
  Multiplexer client(Role::kClient), server(Role::kServer);
  for (int i = 0; i < 512; ++i) {
    ASSERT_TRUE(client.open_stream().has_value()) << i;
  }
  // The 513th local open fails with kTooManyStreams and no stream is created.
  EXPECT_EQ(error_of(client.open_stream()), yamux::Error::kTooManyStreams);
  pump(client, server);
  EXPECT_EQ(server.stream_count(), 512u);

  // A peer that opens one more anyway gets an RST for it, and the session stays.
  Multiplexer full(Role::kServer);
  Bytes in;
  for (std::uint32_t i = 0; i < 513; ++i) {
    // Ids 1, 3, ..., 1025; the 513th SYN, for id 1025, is the one over the limit.
    auto f = frame(FrameType::kWindowUpdate, kFlagSyn, 2 * i + 1, 0);
    in.insert(in.end(), f.begin(), f.end());
  }
  // The excess stream is refused with an RST, not a session error.
  EXPECT_FALSE(full.receive(in));
  // The accepted 512 are acknowledged later, with their first frames.
  EXPECT_EQ(headers_of(full.take_output()),
            (std::vector<FrameHeader>{{FrameType::kWindowUpdate, kFlagRst, 1025, 0}}));
  EXPECT_FALSE(full.closed());
  EXPECT_EQ(full.stream_count(), 512u);
}

TEST(YamuxMultiplexer, HalfCloseResetAndGoAway) {
  Multiplexer client(Role::kClient), server(Role::kServer);
  const std::uint32_t a = client.open_stream().value();
  const std::uint32_t b = client.open_stream().value();
  std::uint32_t in_a = 0, in_b = 0;
  const Bytes hi{'h', 'i'};
  client.write(a, hi);
  EXPECT_FALSE(client.close_write(a));
  // After close_write, further writes on that stream fail with kWriteAfterClose.
  EXPECT_EQ(error_of(client.write(a, hi)), yamux::Error::kWriteAfterClose);
  pump(client, server);
  ASSERT_TRUE(server.accept_stream(in_a));
  ASSERT_TRUE(server.accept_stream(in_b));
  Bytes buf(8);
  EXPECT_EQ(server.read(in_a, buf).value().bytes, 2u);
  // Once the buffered bytes are read, the FIN shows up as end_of_stream on the next read.
  EXPECT_TRUE(server.read(in_a, buf).value().end_of_stream);
  // The other direction still works after the client's FIN.
  EXPECT_EQ(server.write(in_a, hi).value(), 2u);
  pump(server, client);
  EXPECT_EQ(client.read(a, buf).value().bytes, 2u);

  server.reset(in_b);
  pump(server, client);
  // The peer's reset fails both reading and writing on that stream.
  EXPECT_EQ(error_of(client.read(b, buf)), yamux::Error::kStreamReset);
  EXPECT_EQ(error_of(client.write(b, hi)), yamux::Error::kStreamReset);

  server.go_away();
  pump(server, client);
  EXPECT_TRUE(client.remote_going_away());
  // After the peer's GoAway, new local opens fail with kGoingAway.
  EXPECT_EQ(error_of(client.open_stream()), yamux::Error::kGoingAway);
}

TEST(YamuxMultiplexer, DataAfterFinResetsOnlyThatStream) {
  Multiplexer server(Role::kServer);
  Bytes in = frame(FrameType::kData, kFlagSyn | kFlagFin, 1, 1, {'x'});
  auto late = frame(FrameType::kData, 0, 1, 1, {'y'});
  in.insert(in.end(), late.begin(), late.end());
  // Data after the peer's FIN resets only that stream; receive still succeeds.
  EXPECT_FALSE(server.receive(in));
  EXPECT_FALSE(server.closed());
  std::uint32_t id = 0;
  ASSERT_TRUE(server.accept_stream(id));
  Bytes buf(4);
  // The stream is reset, so even the byte that came before the FIN is not returned.
  EXPECT_EQ(error_of(server.read(id, buf)), yamux::Error::kStreamReset);
}

TEST(YamuxMultiplexer, BufferedDataIsNotReadAfterTheConnectionClosed) {
  Multiplexer server(Role::kServer);
  EXPECT_FALSE(server.receive(frame(FrameType::kData, kFlagSyn, 1, 3, {'a', 'b', 'c'})));
  std::uint32_t id = 0;
  ASSERT_TRUE(server.accept_stream(id));
  // Once the transport closes, the bytes already buffered for the stream are no longer readable.
  server.transport_closed({});
  Bytes buf(4);
  EXPECT_FALSE(server.read(id, buf).has_value());
}

TEST(YamuxMultiplexer, LateFramesForAForgottenStreamAreDropped) {
  Multiplexer client(Role::kClient);
  const std::uint32_t id = client.open_stream().value();
  client.release(id);  // never half-closed: reset
  auto out = headers_of(client.take_output());
  // Releasing a stream that was never half-closed sends an RST for it as a window update frame.
  EXPECT_EQ(out.back(), (FrameHeader{FrameType::kWindowUpdate, kFlagRst, 1, 0}));
  EXPECT_EQ(client.stream_count(), 0u);
  // Frames for a released id are dropped silently: no error, no reply, and the session stays open.
  EXPECT_FALSE(client.receive(frame(FrameType::kData, kFlagAck, 1, 3, {1, 2, 3})));
  EXPECT_FALSE(client.receive(frame(FrameType::kWindowUpdate, kFlagFin, 1, 100)));
  EXPECT_FALSE(client.closed());
  EXPECT_TRUE(client.take_output().empty());
}

}  // namespace
}  // namespace orvik::net::yamux
