// Invocation: one call from the page (command name, arguments, calling window)
// and the handle that answers the page's promise. Move-only; whoever holds it
// answers it exactly once, from any thread: later answers are ignored, and an
// invocation dropped unanswered rejects the promise with a short text so the
// page never waits forever. Argument reading gives the page's refusal texts.
#ifndef ORVIK_SHELL_INVOCATION_H_
#define ORVIK_SHELL_INVOCATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "shell/application_handle.h"

namespace orvik::shell {

// What the page sent as arguments: a JSON object (as text) or raw bytes.
struct InvokePayload {
  static InvokePayload json(std::string text) { return {false, std::move(text), {}}; }
  static InvokePayload raw(std::vector<std::uint8_t> bytes) { return {true, {}, std::move(bytes)}; }
  bool is_bytes = false;
  std::string json_text;
  std::vector<std::uint8_t> bytes;
};

// Receives the answer: ok with a JSON value, or not ok with a JSON error value.
using AnswerSink = std::function<void(bool ok, std::string json)>;

class Invocation {
 public:
  Invocation(std::string command, InvokePayload payload, std::string window_label,
             AnswerSink sink, std::shared_ptr<ApplicationHandle> app = nullptr);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  ~Invocation();

  const std::string& command() const { return command_; }
  const std::string& window_label() const { return window_label_; }
  // The running application, through which the calling window's events go.
  const std::shared_ptr<ApplicationHandle>& app() const { return app_; }
  const InvokePayload& payload() const { return payload_; }

  // Reads the text argument `key`; the error is the full refusal text
  // "invalid args `key` for command `cmd`: <why>".
  base::expected<std::string, std::string> read_string(std::string_view key) const;

  void resolve(std::string json_value);
  void reject(std::string json_value);
  void resolve_text(std::string_view text);  // as a JSON string
  void reject_text(std::string_view text);
  bool answered() const;

 private:
  struct State;
  std::string command_;
  InvokePayload payload_;
  std::string window_label_;
  std::shared_ptr<ApplicationHandle> app_;
  std::shared_ptr<State> state_;
};

// Exact refusal texts of the command bridge.
std::string command_not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view why);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string plugin_not_found_text(std::string_view plugin);

// `text` as a JSON string literal, written by the JSON layer's writer; each
// byte that does not begin a well-formed UTF-8 sequence becomes U+FFFD.
std::string json_string(std::string_view text);

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_INVOCATION_H_
