// A Yamux peer that breaks the rules, for the engine's interop tests
// (hostile_yamux.mjs and hostile_connections.mjs run it). It dials the engine
// on 127.0.0.1 and sets the connection up properly with our own net layer
// (multistream "/noise", Noise XX as initiator, multistream "/yamux/1.0.0"),
// then writes hand-made Yamux frames and prints one JSON line saying what the
// engine did. It judges nothing itself; the scripts hold the expectations.
//
// Usage: orvik_hostile_yamux_peer <port> window <new|used> <extra bytes>
//        orvik_hostile_yamux_peer <port> flood <streams>
//        orvik_hostile_yamux_peer <port> stall <noise|header>
//  window: one block request in a single Data frame that fills the stream's
//    receive window exactly (extra 0) or overruns it by `extra` bytes, on a
//    new stream (SYN on that frame) or on one whose protocol was agreed first.
//  flood: that many SYNs in one write, never negotiated; then every stream
//    the engine kept is reset and one well-behaved request is made on the
//    same connection.
//  stall: the Noise handshake completes, then nothing more (noise) or only
//    the multistream header of the muxer negotiation (header); reports when
//    the engine closed the connection, counted from the TCP connect.
// Exit status: 0 with the JSON line, 1 when the connection could not be set
// up, 2 on a usage error.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "net/core/identity.h"
#include "net/runtime/as_tuple.h"
#include "net/multistream/negotiation.h"
#include "net/multistream/wire.h"
#include "net/noise/channel.h"
#include "net/tcp/stream.h"
#include "net/yamux/frame.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace yamux = orvik::net::yamux;
using orvik::net::ByteStream;
using orvik::net::ByteStreamPtr;

constexpr std::string_view kBlockProtocol = "/orvik/file-transfer/1.0.0";
constexpr std::uint32_t kWindow = yamux::kInitialStreamWindow;

// What the engine sent on one stream.
struct StreamSeen {
  std::vector<std::uint8_t> data;
  bool fin = false;
  bool rst = false;
  bool ack = false;
};

// Everything read from the engine, filled by the frame reader.
struct Observed {
  std::map<std::uint32_t, StreamSeen> streams;
  std::optional<std::uint32_t> go_away;
  bool closed = false;  // the connection ended (end of stream or error)
  std::string close_error;
  Clock::time_point closed_at;
  bool bad_frame = false;  // a header our reader could not decode
  bool reader_done = false;
};

std::vector<std::uint8_t> frame(yamux::FrameType type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
                                std::string_view payload = {}) {
  const auto header = yamux::encode_header({type, flags, id, length});
  std::vector<std::uint8_t> out(header.size() + payload.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + header.size());
  return out;
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

std::string negotiation_bytes() {
  std::vector<std::uint8_t> out;
  orvik::net::multistream::append_message(out, orvik::net::multistream::kHeader);
  orvik::net::multistream::append_message(out, kBlockProtocol);
  return std::string(out.begin(), out.end());
}

// A block request padded with spaces to `size` bytes (whitespace after the
// JSON value is allowed).
std::string padded_request(std::size_t size) {
  std::string request = R"({"file_hash":"window","block_index":1})";
  if (request.size() < size) request.append(size - request.size(), ' ');
  return request;
}

// The engine's side of a block exchange after the protocol was agreed: its two
// multistream messages (header, protocol) then the response. Empty when the
// agreement is not there.
std::string answer_body(const StreamSeen& seen, bool* agreed) {
  std::span<const std::uint8_t> rest(seen.data);
  std::vector<std::string> texts;
  while (texts.size() < 2) {
    auto message = orvik::net::multistream::decode_message(rest);
    if (message.status != orvik::net::multistream::FrameStatus::kMessage) break;
    texts.push_back(message.text);
    rest = rest.subspan(message.consumed);
  }
  *agreed = texts.size() == 2 && texts[0] == orvik::net::multistream::kHeader && texts[1] == kBlockProtocol;
  if (!*agreed) return {};
  return std::string(rest.begin(), rest.end());
}

std::string block_text() {
  std::string text = R"({"data":[)";
  for (int i = 0; i < 65535; ++i) text += "0,";
  return text + "0]}";
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  co_await timer.async_wait(orvik::net::kAsTuple);
}

// Polls `done` every 5 ms until it holds or `limit` passes.
asio::awaitable<bool> wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) co_return false;
    co_await sleep_for(5ms);
  }
  co_return true;
}

// Reads Yamux frames until the connection ends; Data payloads go to their
// stream's record.
asio::awaitable<void> read_frames(ByteStream& stream, Observed& seen) {
  std::vector<std::uint8_t> pending;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto read = co_await stream.read_some(buffer);
    if (!read || *read == 0) {
      seen.close_error = read ? "end of stream" : read.error().message();
      break;
    }
    pending.insert(pending.end(), buffer.begin(), buffer.begin() + *read);
    std::size_t at = 0;
    while (pending.size() - at >= yamux::kHeaderSize) {
      std::span<const std::uint8_t, yamux::kHeaderSize> bytes(pending.data() + at, yamux::kHeaderSize);
      auto header = yamux::decode_header(bytes);
      if (!header) {
        seen.bad_frame = true;
        break;
      }
      const bool data = header->type == yamux::FrameType::kData;
      const std::size_t payload = data ? header->length : 0;
      if (pending.size() - at < yamux::kHeaderSize + payload) break;
      if (header->type == yamux::FrameType::kGoAway) {
        seen.go_away = header->length;
      } else if (header->stream_id != yamux::kSessionStreamId) {
        auto& s = seen.streams[header->stream_id];
        const auto* start = pending.data() + at + yamux::kHeaderSize;
        if (data) s.data.insert(s.data.end(), start, start + payload);
        s.fin = s.fin || header->has(yamux::kFlagFin);
        s.rst = s.rst || header->has(yamux::kFlagRst);
        s.ack = s.ack || header->has(yamux::kFlagAck);
      }
      at += yamux::kHeaderSize + payload;
    }
    if (seen.bad_frame) break;
    pending.erase(pending.begin(), pending.begin() + at);
  }
  seen.closed = true;
  seen.closed_at = Clock::now();
  seen.reader_done = true;
}

// Reads whatever comes, unparsed, until the connection ends.
asio::awaitable<void> read_until_closed(ByteStream& stream, Observed& seen) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto read = co_await stream.read_some(buffer);
    if (!read || *read == 0) {
      seen.close_error = read ? "end of stream" : read.error().message();
      break;
    }
  }
  seen.closed = true;
  seen.closed_at = Clock::now();
  seen.reader_done = true;
}

struct Connection {
  ByteStreamPtr stream;
  Observed seen;
  std::string setup_error;
  Clock::time_point connected_at;
};

// Where the connection set-up stops short, for the stall case.
enum class StopAfter { kNothing, kNoise, kMuxerHeader };

asio::awaitable<bool> connect_and_upgrade(std::uint16_t port, Connection& c, StopAfter stop = StopAfter::kNothing) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  auto [ec] = co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                            orvik::net::kAsTuple);
  if (ec) {
    c.setup_error = "connect: " + ec.message();
    co_return false;
  }
  c.connected_at = Clock::now();
  auto identity = orvik::net::Ed25519KeyPair::generate();
  auto config = identity ? orvik::net::noise::Config::create(*identity) : std::nullopt;
  if (!config) {
    c.setup_error = "no identity";
    co_return false;
  }
  std::vector<std::string> noise{std::string(orvik::net::noise::kProtocolId)};
  auto security = co_await orvik::net::multistream::dial(
      std::make_unique<orvik::net::tcp::Stream>(std::move(socket)), std::move(noise));
  if (!security) {
    c.setup_error = "multistream /noise: " + security.error().message();
    co_return false;
  }
  auto secured = co_await orvik::net::noise::secure_outbound(std::move(security->stream), *config);
  if (!secured) {
    c.setup_error = "noise: " + secured.error().message();
    co_return false;
  }
  if (stop != StopAfter::kNothing) {
    c.stream = std::move(secured->stream);
    if (stop == StopAfter::kMuxerHeader) {
      std::vector<std::uint8_t> header;
      orvik::net::multistream::append_message(header, orvik::net::multistream::kHeader);
      (void)co_await c.stream->write_all(header);
    }
    asio::co_spawn(executor, read_until_closed(*c.stream, c.seen), asio::detached);
    co_return true;
  }
  std::vector<std::string> yamux_protocol{"/yamux/1.0.0"};
  auto muxer = co_await orvik::net::multistream::dial(std::move(secured->stream), std::move(yamux_protocol));
  if (!muxer) {
    c.setup_error = "multistream /yamux: " + muxer.error().message();
    co_return false;
  }
  c.stream = std::move(muxer->stream);
  asio::co_spawn(executor, read_frames(*c.stream, c.seen), asio::detached);
  co_return true;
}

// Ends the connection and waits for the reader, which holds a reference.
asio::awaitable<void> hang_up(Connection& c) {
  if (c.stream) {
    c.stream->abort();
    co_await wait_until([&] { return c.seen.reader_done; }, 2000ms);
  }
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

std::string common_fields(const Connection& c, Clock::time_point from) {
  std::string out = R"("go_away":)" + (c.seen.go_away ? std::to_string(*c.seen.go_away) : std::string("null"));
  out += R"(,"closed":)" + json_bool(c.seen.closed);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.seen.closed_at - from).count();
  out += R"(,"closed_ms":)" + (c.seen.closed ? std::to_string(ms) : std::string("null"));
  out += R"(,"close_error":")" + c.seen.close_error + "\"";
  out += R"(,"bad_frame":)" + json_bool(c.seen.bad_frame);
  return out;
}

// One Data frame holding a padded block request, `extra` bytes beyond what
// the stream's window has left.
asio::awaitable<std::string> window_case(std::uint16_t port, bool used_stream, std::uint32_t extra) {
  Connection c;
  if (!co_await connect_and_upgrade(port, c)) co_return "!" + c.setup_error;
  constexpr std::uint32_t id = 1;
  const std::string negotiation = negotiation_bytes();
  std::uint32_t room = kWindow;
  std::vector<std::uint8_t> out;
  std::uint16_t flags = yamux::kFlagFin;
  if (used_stream) {
    // Agree on the protocol first and wait for the engine's answer; the
    // request then goes in a frame of its own.
    (void)co_await c.stream->write_all(frame(yamux::FrameType::kData, yamux::kFlagSyn, id,
                                             static_cast<std::uint32_t>(negotiation.size()), negotiation));
    bool agreed = false;
    co_await wait_until([&] {
      answer_body(c.seen.streams[id], &agreed);
      return agreed || c.seen.closed;
    }, 5000ms);
    room -= static_cast<std::uint32_t>(negotiation.size());
    const std::string payload = padded_request(room + extra);
    out = frame(yamux::FrameType::kData, flags, id, static_cast<std::uint32_t>(payload.size()), payload);
  } else {
    flags |= yamux::kFlagSyn;
    const std::string payload = negotiation + padded_request(room + extra - negotiation.size());
    out = frame(yamux::FrameType::kData, flags, id, static_cast<std::uint32_t>(payload.size()), payload);
  }
  // The header goes first and the payload a moment later, unless the session
  // has ended by then: an engine that judges the length from the header alone
  // has then read everything we sent, so its GoAway is not lost to the reset
  // that closing a socket with unread data causes.
  const auto sent_at = Clock::now();
  std::span<const std::uint8_t> bytes(out);
  auto write_error = co_await c.stream->write_all(bytes.first(yamux::kHeaderSize));
  co_await wait_until([&] { return c.seen.closed; }, 300ms);
  const bool payload_sent = !write_error && !c.seen.closed;
  if (payload_sent) write_error = co_await c.stream->write_all(bytes.subspan(yamux::kHeaderSize));
  co_await wait_until([&] {
    const auto& s = c.seen.streams[id];
    return c.seen.closed || s.fin || s.rst;
  }, 8000ms);
  // A session that is going to end has a moment more to do so.
  co_await wait_until([&] { return c.seen.closed; }, c.seen.go_away ? 3000ms : 200ms);
  const auto& s = c.seen.streams[id];
  bool agreed = false;
  const std::string body = answer_body(s, &agreed);
  std::string json = R"({"case":"window","used_stream":)" + json_bool(used_stream);
  json += R"(,"extra":)" + std::to_string(extra) + R"(,"frame_payload":)" + std::to_string(out.size() - yamux::kHeaderSize);
  json += R"(,"payload_sent":)" + json_bool(payload_sent) + R"(,"write_error":")" + write_error.message() + "\"";
  json += R"(,"agreed":)" + json_bool(agreed) + R"(,"answer_bytes":)" + std::to_string(body.size());
  json += R"(,"answer_is_block":)" + json_bool(body == block_text());
  json += R"(,"stream_fin":)" + json_bool(s.fin) + R"(,"stream_rst":)" + json_bool(s.rst) + ",";
  json += common_fields(c, sent_at) + "}";
  co_await hang_up(c);
  co_return json;
}

// One request on a fresh stream of the connection; true when the whole block
// came back.
asio::awaitable<bool> request_on(Connection& c, std::uint32_t id) {
  const std::string payload = negotiation_bytes() + R"({"file_hash":"after-flood","block_index":0})";
  (void)co_await c.stream->write_all(frame(yamux::FrameType::kData, yamux::kFlagSyn | yamux::kFlagFin, id,
                                           static_cast<std::uint32_t>(payload.size()), payload));
  co_await wait_until([&] {
    const auto& s = c.seen.streams[id];
    return c.seen.closed || s.fin || s.rst;
  }, 5000ms);
  bool agreed = false;
  co_return answer_body(c.seen.streams[id], &agreed) == block_text() && c.seen.streams[id].fin;
}

asio::awaitable<std::string> flood_case(std::uint16_t port, std::uint32_t count) {
  Connection c;
  if (!co_await connect_and_upgrade(port, c)) co_return "!" + c.setup_error;
  std::vector<std::uint8_t> syns;
  for (std::uint32_t i = 0; i < count; ++i) {
    append(syns, frame(yamux::FrameType::kWindowUpdate, yamux::kFlagSyn, 1 + 2 * i, 0));
  }
  const auto sent_at = Clock::now();
  (void)co_await c.stream->write_all(syns);
  // Wait until every SYN is answered with RST or the answers stop coming.
  auto resets = [&] {
    std::size_t n = 0;
    for (auto& [id, s] : c.seen.streams) n += s.rst ? 1 : 0;
    return n;
  };
  std::size_t last = 0;
  auto last_change = Clock::now();
  while (!c.seen.closed && resets() < count && Clock::now() - last_change < 1500ms &&
         Clock::now() - sent_at < 10s) {
    co_await sleep_for(20ms);
    if (resets() != last) {
      last = resets();
      last_change = Clock::now();
    }
  }
  const std::size_t reset_count = resets();
  std::vector<std::uint32_t> kept;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto it = c.seen.streams.find(1 + 2 * i);
    if (it == c.seen.streams.end() || !it->second.rst) kept.push_back(1 + 2 * i);
  }
  const bool closed_by_flood = c.seen.closed;

  // Give the kept streams up, then a well-behaved request on this connection.
  std::vector<std::uint8_t> resets_out;
  for (auto id : kept) append(resets_out, frame(yamux::FrameType::kWindowUpdate, yamux::kFlagRst, id, 0));
  if (!resets_out.empty()) (void)co_await c.stream->write_all(resets_out);
  int attempts = 0;
  bool served = false;
  std::uint32_t next_id = 1 + 2 * count;
  const auto retry_until = Clock::now() + 5s;
  while (!served && !c.seen.closed && Clock::now() < retry_until) {
    co_await sleep_for(attempts == 0 ? 100ms : 300ms);
    ++attempts;
    served = co_await request_on(c, next_id);
    next_id += 2;
  }
  std::string json = R"({"case":"flood","syns":)" + std::to_string(count);
  json += R"(,"reset":)" + std::to_string(reset_count) + R"(,"kept":)" + std::to_string(kept.size());
  json += R"(,"closed_by_flood":)" + json_bool(closed_by_flood);
  json += R"(,"served_after":)" + json_bool(served) + R"(,"attempts":)" + std::to_string(attempts) + ",";
  json += common_fields(c, sent_at) + "}";
  co_await hang_up(c);
  co_return json;
}

// A connection whose set-up stops after the Noise handshake; waits (20 s at
// most) for the engine to end it.
asio::awaitable<std::string> stall_case(std::uint16_t port, StopAfter stop) {
  Connection c;
  if (!co_await connect_and_upgrade(port, c, stop)) co_return "!" + c.setup_error;
  co_await wait_until([&] { return c.seen.closed; }, 20000ms);
  std::string json = R"({"case":"stall","after":")";
  json += stop == StopAfter::kNoise ? "noise" : "header";
  json += "\",";
  json += common_fields(c, c.connected_at) + "}";
  co_await hang_up(c);
  co_return json;
}

int usage() {
  std::fprintf(stderr,
               "usage: orvik_hostile_yamux_peer <port> window <new|used> <extra>\n"
               "       orvik_hostile_yamux_peer <port> flood <streams>\n"
               "       orvik_hostile_yamux_peer <port> stall <noise|header>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const auto port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
  const std::string_view mode = argv[2];
  asio::io_context io;
  std::string result;
  if (mode == "window" && argc == 5) {
    const std::string_view which = argv[3];
    if (which != "new" && which != "used") return usage();
    const auto extra = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    asio::co_spawn(io, window_case(port, which == "used", extra), [&](std::exception_ptr, std::string r) {
      result = std::move(r);
    });
  } else if (mode == "flood" && argc == 4) {
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (count == 0 || count > 100000) return usage();
    asio::co_spawn(io, flood_case(port, count), [&](std::exception_ptr, std::string r) { result = std::move(r); });
  } else if (mode == "stall" && argc == 4) {
    const std::string_view after = argv[3];
    if (after != "noise" && after != "header") return usage();
    const auto stop = after == "noise" ? StopAfter::kNoise : StopAfter::kMuxerHeader;
    asio::co_spawn(io, stall_case(port, stop), [&](std::exception_ptr, std::string r) { result = std::move(r); });
  } else {
    return usage();
  }
  io.run();
  if (result.empty() || result[0] == '!') {
    std::fprintf(stderr, "the connection could not be set up: %s\n", result.empty() ? "?" : result.c_str() + 1);
    return 1;
  }
  std::printf("%s\n", result.c_str());
  return 0;
}
