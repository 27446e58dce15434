// multistream-select 1.0.0 over a ByteStream: agreeing on one protocol before
// a layer starts (security "/noise", muxer "/yamux/1.0.0", each Yamux stream's
// protocol). Callers: the connection upgrade and the stream handlers.
// Both functions take the stream over: they give the agreed protocol and the
// stream to go on with, or the error, having dropped the stream (closed, or
// reset for a Yamux stream). Bytes the peer sent past the negotiation are
// never lost: the returned stream replays them first.
#ifndef ORVIK_NET_MULTISTREAM_NEGOTIATION_H_
#define ORVIK_NET_MULTISTREAM_NEGOTIATION_H_

#include <string>
#include <system_error>
#include <vector>

#include "base/expected.h"
#include "net/core/byte_stream.h"

namespace orvik::net::multistream {

enum class Error {
  kMalformedMessage = 1,  // bad framing, a message over 1,024 bytes, wrong header
  kNoCommonProtocol,      // every proposal was answered "na"
  kUnexpectedAnswer,      // an answer that is neither the proposal nor "na"
  kClosed,                // the stream ended during negotiation
};

const std::error_category& category();
inline std::error_code make_error_code(Error e) { return {static_cast<int>(e), category()}; }

struct Negotiated {
  std::string protocol;
  ByteStreamPtr stream;
};

// Proposes `protocols` in order. With a single protocol the lazy form is used:
// header and proposal go out in one write and the call returns at once; the
// answer is checked at the stream's first read, which fails with
// kNoCommonProtocol on "na". With several, each is proposed in turn until one
// is accepted.
asio::awaitable<base::expected<Negotiated, std::error_code>> dial(ByteStreamPtr stream,
                                                                   std::vector<std::string> protocols);

// Answers a dialer: sends the header, answers "na" to unknown proposals and
// the list to "ls", and returns on the first proposal found in `protocols`.
asio::awaitable<base::expected<Negotiated, std::error_code>> listen(ByteStreamPtr stream,
                                                                     std::vector<std::string> protocols);

}  // namespace orvik::net::multistream

template <>
struct std::is_error_code_enum<orvik::net::multistream::Error> : std::true_type {};

#endif  // ORVIK_NET_MULTISTREAM_NEGOTIATION_H_
