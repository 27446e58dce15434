// The shell's own "plugin:<plug-in>|<name>" commands, as one table of plug-in,
// name and handler: the event plug-in (listen, unlisten, emit, emit_to) and the
// app plug-in's identity queries. A name the table lacks answers "Command {}
// not found" when the shell carries its plug-in, else "plugin {} not found".
// Main thread; every handler answers its invocation before it returns.
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "shell/running_application.h"
#include "shell/shell_version.h"

namespace orvik::shell {

namespace {

struct Args {
  rapidjson::Document doc;
  bool bytes = false;
  const rapidjson::Value* find(const char* key) const {
    if (!doc.IsObject()) return nullptr;
    auto it = doc.FindMember(key);
    return it == doc.MemberEnd() ? nullptr : &it->value;
  }
};

// What a handler gets: the application, the calling window, the call and its
// arguments already read.
struct BuiltinCall {
  RunningApplication& app;
  WebWindow& window;
  Invocation& inv;
  const Args& args;
};

using BuiltinHandler = void (*)(const BuiltinCall& call);

struct BuiltinCommand {
  std::string_view plugin;
  std::string_view name;
  BuiltinHandler run;
};

std::string to_json(const rapidjson::Value& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Reads a required argument, answering the refusal itself when it is absent.
const rapidjson::Value* require(const Args& args, Invocation& inv, const char* key) {
  if (args.bytes) {
    inv.reject_text(invalid_args_text(key, inv.command(), bytes_payload_text(inv.command(), key)));
    return nullptr;
  }
  const rapidjson::Value* v = args.find(key);
  if (v == nullptr) {
    inv.reject_text(invalid_args_text(key, inv.command(), missing_key_text(inv.command(), key)));
  }
  return v;
}

bool require_string(const rapidjson::Value* v, Invocation& inv, const char* key) {
  if (v == nullptr) return false;
  if (v->IsString()) return true;
  inv.reject_text(invalid_args_text(key, inv.command(), "invalid type, expected a string"));
  return false;
}

bool require_id(const rapidjson::Value* v, Invocation& inv, const char* key) {
  if (v == nullptr) return false;
  if (v->IsUint64()) return true;
  inv.reject_text(invalid_args_text(key, inv.command(), "invalid type, expected an integer"));
  return false;
}

void listen(const BuiltinCall& call) {
  const auto* event = require(call.args, call.inv, "event");
  if (!require_string(event, call.inv, "event")) return;
  const auto* id = require(call.args, call.inv, "handler");
  if (!require_id(id, call.inv, "handler")) return;
  call.window.listeners.emplace(event->GetString(), id->GetUint64());
  call.inv.resolve(std::to_string(id->GetUint64()));
}

void unlisten(const BuiltinCall& call) {
  const auto* event = require(call.args, call.inv, "event");
  if (!require_string(event, call.inv, "event")) return;
  const auto* id = require(call.args, call.inv, "eventId");
  if (!require_id(id, call.inv, "eventId")) return;
  auto [first, last] = call.window.listeners.equal_range(event->GetString());
  for (auto it = first; it != last; ++it) {
    if (it->second == id->GetUint64()) {
      call.window.listeners.erase(it);
      break;
    }
  }
  call.inv.resolve("null");
}

// Sends the call's event to every window, or only to the window `only_label`.
void send_event(const BuiltinCall& call, const std::string* only_label) {
  const auto* event = require(call.args, call.inv, "event");
  if (!require_string(event, call.inv, "event")) return;
  const auto* payload = call.args.find("payload");
  call.app.deliver(event->GetString(), payload ? to_json(*payload) : "null", only_label);
  call.inv.resolve("null");
}

void emit(const BuiltinCall& call) { send_event(call, nullptr); }

// The target is a window label, as text or as {"label": text}.
void emit_to(const BuiltinCall& call) {
  const auto* t = require(call.args, call.inv, "target");
  if (t == nullptr) return;
  std::string target;
  if (t->IsString()) {
    target = t->GetString();
  } else if (t->IsObject() && t->HasMember("label") && (*t)["label"].IsString()) {
    target = (*t)["label"].GetString();
  } else {
    call.inv.reject_text(invalid_args_text("target", call.inv.command(), "invalid type, expected a label"));
    return;
  }
  send_event(call, &target);
}

void app_name(const BuiltinCall& call) {
  call.inv.resolve_text(call.app.context().package_info.name);
}

void app_version(const BuiltinCall& call) {
  call.inv.resolve_text(call.app.context().package_info.version.to_string());
}

void app_identifier(const BuiltinCall& call) {
  call.inv.resolve_text(call.app.context().config.identifier);
}

void shell_version(const BuiltinCall& call) { call.inv.resolve_text(kShellVersion); }

constexpr BuiltinCommand kBuiltinCommands[] = {
    {"event", "listen", listen},
    {"event", "unlisten", unlisten},
    {"event", "emit", emit},
    {"event", "emit_to", emit_to},
    {"app", "name", app_name},
    {"app", "version", app_version},
    {"app", "identifier", app_identifier},
    {"app", "ui_shell_version", shell_version},
};

bool carries_plugin(std::string_view plugin) {
  for (const BuiltinCommand& command : kBuiltinCommands) {
    if (command.plugin == plugin) return true;
  }
  return false;
}

const BuiltinCommand* find_builtin(std::string_view plugin, std::string_view name) {
  for (const BuiltinCommand& command : kBuiltinCommands) {
    if (command.plugin == plugin && command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

void RunningApplication::run_builtin(WebWindow& window, Invocation& inv) {
  // "plugin:<plug-in>|<name>"; without the bar the whole rest is the plug-in.
  const std::string_view cmd = inv.command();
  const std::string_view rest = cmd.substr(kBuiltinCommandPrefix.size());
  const auto bar = rest.find('|');
  const std::string_view plugin = rest.substr(0, bar);
  const std::string_view name = bar == std::string_view::npos ? "" : rest.substr(bar + 1);

  const BuiltinCommand* command = find_builtin(plugin, name);
  if (command == nullptr) {
    inv.reject_text(carries_plugin(plugin) ? command_not_found_text(cmd) : plugin_not_found_text(plugin));
    return;
  }
  Args args;
  args.bytes = inv.payload().is_bytes;
  if (!args.bytes) args.doc.Parse<rapidjson::kParseIterativeFlag>(inv.payload().json_text.c_str());
  command->run({*this, window, inv, args});
}

}  // namespace orvik::shell
