/*
 * Tests Invocation, a command call awaiting its answer. It reads typed arguments from a JSON or
 * byte payload and gives one outcome to its callback, as an ok flag plus JSON text. The callback
 * must run exactly once: repeated or racing answers collapse to the first, a moved-from Invocation
 * stays silent, and one destroyed unanswered rejects by itself. The refusal texts and
 * json_string's escaping are pinned to exact strings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "shell/invocation.h"

namespace orvik::shell {
namespace {

// Records what the callback got and how often, so tests can count deliveries.
struct Answer {
  int calls = 0;
  bool ok = false;
  std::string json;
};

// The callback captures answer by reference, so answer must outlive the Invocation, including the
// answer its destructor may send.
Invocation make(const std::string& command, InvokePayload payload, Answer& answer) {
  return Invocation(command, std::move(payload), "main", [&answer](bool ok, std::string json) {
    ++answer.calls;
    answer.ok = ok;
    answer.json = std::move(json);
  });
}

TEST(ReadStringArgument, ValueOrExactRefusal) {
  struct Case {
    const char* name;
    InvokePayload payload;
    const char* key;
    std::optional<std::string> value;
    std::string error;
  };
  const std::string cmd = "generate_manifest_link";
  const std::string prefix = "invalid args `path` for command `generate_manifest_link`: ";
  // A missing key, a key matching only when case is ignored, and a non-object payload all give the
  // same missing-key text. A wrong-typed value names the JSON type found, and a byte payload gets
  // its own text. Every error starts with the command-and-key prefix.
  const Case cases[] = {
      {"text", InvokePayload::json(R"({"path":"/mods"})"), "path", "/mods", ""},
      {"empty text", InvokePayload::json(R"({"path":""})"), "path", "", ""},
      {"extra keys ignored", InvokePayload::json(R"({"x":1,"path":" a ","y":null})"), "path",
       " a ", ""},
      {"key matched by case", InvokePayload::json(R"({"Path":"/mods"})"), "path", std::nullopt,
       prefix + "command generate_manifest_link missing required key path"},
      {"missing", InvokePayload::json("{}"), "path", std::nullopt,
       prefix + "command generate_manifest_link missing required key path"},
      {"not an object", InvokePayload::json("[1]"), "path", std::nullopt,
       prefix + "command generate_manifest_link missing required key path"},
      {"number", InvokePayload::json(R"({"path":5})"), "path", std::nullopt,
       prefix + "invalid type: integer `5`, expected a string"},
      {"negative", InvokePayload::json(R"({"path":-3})"), "path", std::nullopt,
       prefix + "invalid type: integer `-3`, expected a string"},
      {"float", InvokePayload::json(R"({"path":1.5})"), "path", std::nullopt,
       prefix + "invalid type: floating point `1.5`, expected a string"},
      {"null", InvokePayload::json(R"({"path":null})"), "path", std::nullopt,
       prefix + "invalid type: null, expected a string"},
      {"boolean", InvokePayload::json(R"({"path":true})"), "path", std::nullopt,
       prefix + "invalid type: boolean `true`, expected a string"},
      {"object", InvokePayload::json(R"({"path":{}})"), "path", std::nullopt,
       prefix + "invalid type: map, expected a string"},
      {"array", InvokePayload::json(R"({"path":[]})"), "path", std::nullopt,
       prefix + "invalid type: sequence, expected a string"},
      {"bytes payload", InvokePayload::raw({1, 2, 3}), "path", std::nullopt,
       prefix +
           "command generate_manifest_link expected a value for key path but the IPC call used "
           "a bytes payload"},
  };
  for (const auto& c : cases) {
    Answer answer;
    Invocation inv = make(cmd, c.payload, answer);
    const auto read = inv.read_string(c.key);
    // Splits the result into an optional value and an error text, so one comparison covers each
    // outcome.
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.value) << c.name;
    EXPECT_EQ(read ? std::string() : read.error(), c.error) << c.name;
    // Answering each case keeps its destructor from sending the unanswered rejection.
    inv.resolve("null");
  }
}

TEST(Invocation, AnswersExactlyOnce) {
  Answer answer;
  {
    Invocation inv = make("x", InvokePayload::json("{}"), answer);
    // reject_text quotes plain text into a JSON string; only this first answer is delivered.
    inv.reject_text("first");
    inv.resolve("2");
    inv.reject_text("third");
  }
  EXPECT_EQ(answer.calls, 1);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"first\"");
}

TEST(Invocation, DroppedUnansweredRejectsSoThePageNeverHangs) {
  Answer answer;
  { Invocation inv = make("start_p2p_download", InvokePayload::json("{}"), answer); }
  EXPECT_EQ(answer.calls, 1);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"command start_p2p_download ended without an answer\"");
}

TEST(Invocation, MovedInvocationAnswersOnceFromTheNewOwner) {
  Answer answer;
  std::optional<Invocation> moved;
  {
    Invocation inv = make("x", InvokePayload::json("{}"), answer);
    // The moved-from Invocation delivers nothing when it is destroyed at the closing brace; only
    // the new owner can answer.
    moved.emplace(std::move(inv));
  }
  EXPECT_EQ(answer.calls, 0);
  moved->resolve_text("done");
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.json, "\"done\"");
}

TEST(Invocation, RacingAnswersFromThreadsDeliverOne) {
  std::atomic<int> calls{0};
  Invocation inv("x", InvokePayload::json("{}"), "main",
                 [&](bool, std::string) { calls.fetch_add(1); });
  std::vector<std::thread> threads;
  // Eight threads resolve at once, and exactly one callback must result, so the first answer has
  // to win atomically.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { inv.resolve("1"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(RefusalTexts, Exact) {
  EXPECT_EQ(command_not_found_text("Generate_manifest_link"),
            "Command Generate_manifest_link not found");
  EXPECT_EQ(plugin_not_found_text("tray"), "plugin tray not found");
}

TEST(JsonString, EscapesAndRepairsText) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\t", "\"line\\nbreak\\t\""},
      {"</script>", "\"</script>\""},
      {"Simultâneos", "\"Simultâneos\""},
      {std::string("bad\xff" "byte"), "\"bad\xEF\xBF\xBD" "byte\""},
      {std::string("cut\xC3"), "\"cut\xEF\xBF\xBD\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1b[1m", "\"\\u001b[1m\""},
      {std::string("\xF0\x9F\x98" "x"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvik::shell
