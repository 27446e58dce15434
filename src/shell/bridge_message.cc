/*
 * Turns the bridge script's JSON text into a command and a payload, and builds the reply envelope.
 * A single scan over the raw text first refuses texts that are nested too deeply. rapidjson then
 * parses the rest iteratively, and args is written back out as compact JSON.
 */
#include "shell/bridge_message.h"

#include <algorithm>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace orvik::shell {

namespace {

// Nesting depth of arrays and objects, counted outside strings. Deeper texts
// are refused before parsing so that nothing recursive ever walks them.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  // Brackets inside strings do not count. escaped marks a backslash so that \" does not end the
  // string; for example {"a":"[["} has depth 1.
  bool in_string = false, escaped = false;
  for (char ch : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') in_string = false;
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((ch == ']' || ch == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  if (nesting_depth(text) > kMaxBridgeNesting) return std::nullopt;
  rapidjson::Document doc;
  // The iterative flag parses without recursing on the call stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  auto c = doc.FindMember("cmd");
  if (c == doc.MemberEnd() || !c->value.IsString()) return std::nullopt;
  BridgeMessage message;
  message.command.assign(c->value.GetString(), c->value.GetStringLength());
  // When "bytes" is present it wins and "args" is ignored. Each element must be an unsigned
  // integer up to 255, so [256], [-1] or [1.5] refuses the whole message.
  if (auto b = doc.FindMember("bytes"); b != doc.MemberEnd()) {
    if (!b->value.IsArray()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (const auto& v : b->value.GetArray()) {
      if (!v.IsUint() || v.GetUint() > 255) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(v.GetUint()));
    }
    message.payload = InvokePayload::raw(std::move(bytes));
    return message;
  }
  auto a = doc.FindMember("args");
  if (a == doc.MemberEnd()) {
    message.payload = InvokePayload::json("{}");
    return message;
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // args of any JSON type is rewritten compactly, e.g. [1, 2] becomes "[1,2]".
  a->value.Accept(writer);
  message.payload = InvokePayload::json(std::string(buffer.GetString(), buffer.GetSize()));
  return message;
}

std::string bridge_reply(bool ok, const std::string& json) {
  // json is inserted unescaped, so the caller passes JSON text: "\"x\"" gives
  // {"ok":false,"error":"x"}.
  return ok ? "{\"ok\":true,\"value\":" + json + "}" : "{\"ok\":false,\"error\":" + json + "}";
}

}  // namespace orvik::shell
