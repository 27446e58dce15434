/*
 * Gives the transport's Error enum a std::error_category named "tcp", so its values work as
 * std::error_code and print a message.
 */
#include "net/tcp/error.h"

#include <string>

namespace orvik::net::tcp {

namespace {

class TcpCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tcp"; }
  std::string message(int value) const override {
    switch (static_cast<Error>(value)) {
      case Error::kUnsupportedAddress: return "address is not a TCP address";
    }
    // Reached for any value outside the enum's cases.
    return "unknown tcp error";
  }
};

}  // namespace

const std::error_category& category() {
  static const TcpCategory category;
  return category;
}

}  // namespace orvik::net::tcp
