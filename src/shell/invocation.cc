/*
 * Implements the answer-once handle for a page call, plus the refusal texts the bridge sends back.
 * Every copy of an invocation's history shares one State, which holds the sink and an atomic flag.
 * resolve and reject both go through State::answer, which lets only the first answer reach the
 * sink. Destroying an unanswered invocation, or move-assigning over one, rejects it with a fixed
 * text. read_string parses the JSON payload again on each call and turns a bytes payload, a
 * missing key or a wrong type into a full refusal text.
 */
#include "shell/invocation.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "json/compact_writer.h"

namespace orvik::shell {

struct Invocation::State {
  explicit State(AnswerSink s) : sink(std::move(s)) {}
  bool answer(bool ok, std::string json) {
    // exchange reads and sets the flag in one atomic step, so when two threads answer at once
    // exactly one of them sees false and reaches the sink; any later call returns false.
    if (answered.exchange(true)) return false;
    if (sink) sink(ok, std::move(json));
    // Clearing the sink after the single answer releases whatever the sink captured.
    sink = nullptr;
    return true;
  }
  AnswerSink sink;
  std::atomic<bool> answered{false};
};

Invocation::Invocation(std::string command, InvokePayload payload, std::string window_label,
                       AnswerSink sink, std::shared_ptr<ApplicationHandle> app)
    : command_(std::move(command)),
      payload_(std::move(payload)),
      window_label_(std::move(window_label)),
      app_(std::move(app)),
      state_(std::make_shared<State>(std::move(sink))) {}

// A moved-from invocation keeps a null state_, so its destructor does nothing and answered()
// reports true for it.
Invocation::Invocation(Invocation&&) noexcept = default;
Invocation& Invocation::operator=(Invocation&& other) noexcept {
  if (this != &other) {
    // The current call is answered before its state is replaced, so its page promise never loses
    // the only path to an answer.
    if (state_ && !state_->answered) {
      state_->answer(false, json_string("command " + command_ + " ended without an answer"));
    }
    command_ = std::move(other.command_);
    payload_ = std::move(other.payload_);
    window_label_ = std::move(other.window_label_);
    app_ = std::move(other.app_);
    state_ = std::move(other.state_);
  }
  return *this;
}

Invocation::~Invocation() {
  if (state_ && !state_->answered) {
    state_->answer(false, json_string("command " + command_ + " ended without an answer"));
  }
}

void Invocation::resolve(std::string json_value) {
  if (state_) state_->answer(true, std::move(json_value));
}
void Invocation::reject(std::string json_value) {
  if (state_) state_->answer(false, std::move(json_value));
}
void Invocation::resolve_text(std::string_view text) { resolve(json_string(text)); }
void Invocation::reject_text(std::string_view text) { reject(json_string(text)); }
bool Invocation::answered() const { return !state_ || state_->answered; }

namespace {

std::string shortest_double(double d) {
  char buf[32];
  // Tries precisions from 1 upward and keeps the first text that reads back as exactly d. For 2.5,
  // "%.1g" gives "2", which does not match; "%.2g" gives "2.5", which does. At 17 digits any
  // finite double reads back exactly.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

// How the JSON reader words a value of the wrong type.
std::string describe_value(const rapidjson::Value& v) {
  switch (v.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
      return "boolean `false`";
    case rapidjson::kTrueType:
      return "boolean `true`";
    case rapidjson::kObjectType:
      return "map";
    case rapidjson::kArrayType:
      return "sequence";
    case rapidjson::kStringType:
      return "string";
    case rapidjson::kNumberType:
      // The unsigned test comes first, so 5 is shown through GetUint64 and -5 through GetInt64.
      // Anything that fits neither, such as 1.5, is shown as floating point.
      if (v.IsUint64()) return "integer `" + std::to_string(v.GetUint64()) + "`";
      if (v.IsInt64()) return "integer `" + std::to_string(v.GetInt64()) + "`";
      return "floating point `" + shortest_double(v.GetDouble()) + "`";
  }
  return "value";
}

}  // namespace

base::expected<std::string, std::string> Invocation::read_string(std::string_view key) const {
  if (payload_.is_bytes) {
    return base::unexpected(invalid_args_text(key, command_, bytes_payload_text(command_, key)));
  }
  rapidjson::Document doc;
  // The iterative parser uses no recursion, so deeply nested argument text does not deepen the
  // call stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(payload_.json_text.data(), payload_.json_text.size());
  const rapidjson::Value* found = nullptr;
  // Text that fails to parse or is not an object falls through with found still null and is
  // reported as a missing key.
  if (!doc.HasParseError() && doc.IsObject()) {
    auto it = doc.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
    if (it != doc.MemberEnd()) found = &it->value;
  }
  if (found == nullptr) {
    return base::unexpected(invalid_args_text(key, command_, missing_key_text(command_, key)));
  }
  if (!found->IsString()) {
    return base::unexpected(
        invalid_args_text(key, command_, "invalid type: " + describe_value(*found) + ", expected a string"));
  }
  // The explicit length keeps any embedded NUL characters in the returned string.
  return std::string(found->GetString(), found->GetStringLength());
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}
std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}
std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}
std::string plugin_not_found_text(std::string_view plugin) {
  return "plugin " + std::string(plugin) + " not found";
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_repaired_string(out, text);
  return out;
}

}  // namespace orvik::shell
