// The wire form of one page call as the bridge script posts it: JSON text
// {"cmd": text, "args": any JSON value} or {"cmd": text, "bytes": [0..255, ...]}
// ("args" absent means {}). parse_bridge_message reads it and refuses anything
// else, including texts nested deeper than kMaxBridgeNesting; pure code, any
// thread, never throws.
#ifndef ORVIK_SHELL_BRIDGE_MESSAGE_H_
#define ORVIK_SHELL_BRIDGE_MESSAGE_H_

#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace orvik::shell {

// Calls nested deeper than this (arrays and objects) are refused.
inline constexpr std::size_t kMaxBridgeNesting = 128;

struct BridgeMessage {
  std::string command;
  InvokePayload payload;
};

std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// The reply envelope the bridge script unwraps: {"ok":true,"value":<json>} or
// {"ok":false,"error":<json>}.
std::string bridge_reply(bool ok, const std::string& json);

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_BRIDGE_MESSAGE_H_
