/*
 * Exercises parse_bridge_message, which turns a page's JSON call text into a command name plus
 * either the argument JSON, kept as text, or a byte body. It also covers bridge_reply, which wraps
 * an answer in an ok/value or ok/error envelope. One table pins which texts are accepted and what
 * each accepted text yields; a refused text gives an empty optional.
 */
#include <gtest/gtest.h>

#include "shell/bridge_message.h"

namespace orvik::shell {
namespace {

TEST(ParseBridgeMessage, ReadsCallsAndRefusesEverythingElse) {
  // Fields after accepted have defaults, so refused cases list only name, text and false. args is
  // the argument JSON kept verbatim, and a call without args reads as "{}".
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
    std::string command = "";
    bool bytes = false;
    std::string args = "";
  };
  // The nesting cases fix the depth limit. 127 brackets under args, plus the outer object, make
  // 128 levels and are accepted. 128 brackets make 129 levels and are refused. Brackets inside a
  // JSON string are not counted, as the 500-bracket case shows.
  const Case cases[] = {
      {"object arguments", R"({"cmd":"get_active_downloads","args":{"a":[1,"b"]}})", true,
       "get_active_downloads", false, R"({"a":[1,"b"]})"},
      {"no arguments", R"({"cmd":"x"})", true, "x", false, "{}"},
      {"non-object arguments kept for the reader", R"({"cmd":"x","args":[1]})", true, "x", false,
       "[1]"},
      {"byte body", R"({"cmd":"x","bytes":[0,255,7]})", true, "x", true, ""},
      {"empty name", R"({"cmd":""})", true, "", false, "{}"},
      {"name kept exactly", R"({"cmd":" Get "})", true, " Get ", false, "{}"},
      {"not JSON", "{not json", false},
      {"empty text", "", false},
      {"a number", "42", false},
      {"an array", R"(["cmd","x"])", false},
      {"no name", R"({"args":{}})", false},
      {"name not text", R"({"cmd":5})", false},
      {"byte out of range", R"({"cmd":"x","bytes":[256]})", false},
      {"negative byte", R"({"cmd":"x","bytes":[-1]})", false},
      {"fractional byte", R"({"cmd":"x","bytes":[1.5]})", false},
      {"bytes not an array", R"({"cmd":"x","bytes":"AAE="})", false},
      {"trailing garbage", R"({"cmd":"x"} trailing)", false},
      {"deep nesting, unclosed", std::string(100000, '['), false},
      {"deep nesting, closed", R"({"cmd":"x","args":)" + std::string(100000, '[') +
                                   std::string(100000, ']') + "}",
       false},
      {"one level too deep", R"({"cmd":"x","args":)" + std::string(128, '[') +
                                 std::string(128, ']') + "}",
       false},
      {"deepest allowed", R"({"cmd":"x","args":)" + std::string(127, '[') +
                              std::string(127, ']') + "}",
       true, "x", false, std::string(127, '[') + std::string(127, ']')},
      {"brackets inside text do not count",
       R"({"cmd":"x","args":{"s":")" + std::string(500, '[') + R"(\"{"}})", true, "x", false,
       R"({"s":")" + std::string(500, '[') + R"(\"{"})"},
  };
  for (const auto& c : cases) {
    auto m = parse_bridge_message(c.text);
    // ASSERT ends the test at the first case whose acceptance differs, so the checks below never
    // dereference an empty result.
    ASSERT_EQ(m.has_value(), c.accepted) << c.name;
    if (!m) continue;
    EXPECT_EQ(m->command, c.command) << c.name;
    EXPECT_EQ(m->payload.is_bytes, c.bytes) << c.name;
    // A byte body carries no JSON text, so args is compared only for JSON payloads.
    if (!c.bytes) EXPECT_EQ(m->payload.json_text, c.args) << c.name;
  }
  // The table holds no byte vector, so the byte-body case is parsed again here to check the
  // decoded values 0, 255 and 7.
  auto bytes = parse_bridge_message(R"({"cmd":"x","bytes":[0,255,7]})");
  EXPECT_EQ(bytes->payload.bytes, (std::vector<std::uint8_t>{0, 255, 7}));
}

TEST(BridgeReply, Envelope) {
  // The value text is spliced in unquoted as raw JSON, while an error given as the JSON string
  // "no" appears as the error field.
  EXPECT_EQ(bridge_reply(true, "12"), R"({"ok":true,"value":12})");
  EXPECT_EQ(bridge_reply(false, "\"no\""), R"({"ok":false,"error":"no"})");
}

}  // namespace
}  // namespace orvik::shell
