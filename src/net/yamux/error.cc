#include "net/yamux/error.h"

#include <string>

namespace orvik::net {

namespace {

class YamuxCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "yamux"; }
  std::string message(int value) const override {
    switch (static_cast<YamuxError>(value)) {
      case YamuxError::kProtocolError: return "yamux protocol error";
      case YamuxError::kStreamReset: return "yamux stream reset";
      case YamuxError::kTooManyStreams: return "too many yamux streams";
      case YamuxError::kSessionClosed: return "yamux session closed";
      case YamuxError::kGoingAway: return "yamux peer is going away";
      case YamuxError::kWriteAfterClose: return "write after yamux stream half-close";
      case YamuxError::kStreamIdsExhausted: return "yamux stream ids exhausted";
    }
    return "unknown yamux error";
  }
};

}  // namespace

const std::error_category& yamux_category() {
  static const YamuxCategory category;
  return category;
}

}  // namespace orvik::net
