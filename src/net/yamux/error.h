// Errors of a Yamux session and its streams, as std::error_code values.
#ifndef ORVIK_NET_YAMUX_ERROR_H_
#define ORVIK_NET_YAMUX_ERROR_H_

#include <system_error>

namespace orvik::net::yamux {

enum class Error {
  kProtocolError = 1,   // the peer broke the framing or the state rules; session closed
  kStreamReset,         // the stream was reset (by either side)
  kTooManyStreams,      // the stream limit is reached
  kSessionClosed,       // the session is closed (locally, by the peer or by an error)
  kGoingAway,           // the peer sent GoAway: no new streams
  kWriteAfterClose,     // write after shutdown_write
  kStreamIdsExhausted,  // no stream id left on this side
};

const std::error_category& category();

inline std::error_code make_error_code(Error e) { return {static_cast<int>(e), category()}; }

}  // namespace orvik::net::yamux

template <>
struct std::is_error_code_enum<orvik::net::yamux::Error> : std::true_type {};

#endif  // ORVIK_NET_YAMUX_ERROR_H_
