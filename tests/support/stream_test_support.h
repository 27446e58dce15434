// Test support for layers over a ByteStream: run two coroutines side by side
// on one io_context, and read or write whole texts.
#ifndef ORVIK_TESTS_SUPPORT_STREAM_TEST_SUPPORT_H_
#define ORVIK_TESTS_SUPPORT_STREAM_TEST_SUPPORT_H_

#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "net/core/byte_stream.h"

namespace orvik::net::testing {

template <typename A, typename B>
std::pair<A, B> run_both(asio::io_context& io, asio::awaitable<A> a, asio::awaitable<B> b) {
  auto fa = asio::co_spawn(io, std::move(a), asio::use_future);
  auto fb = asio::co_spawn(io, std::move(b), asio::use_future);
  io.restart();
  io.run();
  return {fa.get(), fb.get()};
}

inline asio::awaitable<std::error_code> write_text(ByteStream& s, std::string_view text) {
  co_return co_await s.write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Reads until end of stream or an error; the error, if any, goes to `error`.
inline asio::awaitable<std::string> read_to_end(ByteStream& s, std::error_code* error = nullptr,
                                                std::size_t chunk = 4096) {
  std::string out;
  std::vector<std::uint8_t> buf(chunk);
  for (;;) {
    auto r = co_await s.read_some(buf);
    if (!r && error) *error = r.error();
    if (!r || *r == 0) break;
    out.append(buf.begin(), buf.begin() + static_cast<long>(*r));
  }
  co_return out;
}

// Reads exactly n bytes (fewer at end of stream or on error).
inline asio::awaitable<std::string> read_exactly(ByteStream& s, std::size_t n) {
  std::string out;
  std::vector<std::uint8_t> buf(n);
  while (out.size() < n) {
    auto r = co_await s.read_some(std::span(buf).first(n - out.size()));
    if (!r || *r == 0) break;
    out.append(buf.begin(), buf.begin() + static_cast<long>(*r));
  }
  co_return out;
}

}  // namespace orvik::net::testing

#endif  // ORVIK_TESTS_SUPPORT_STREAM_TEST_SUPPORT_H_
