// The shell's own "plugin:" commands: the event plug-in (listen, unlisten,
// emit, emit_to) and the app plug-in's identity queries. Plug-ins the shell
// does not carry answer "plugin {} not found".
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "shell/shell_app.h"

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

}  // namespace

void ShellApp::run_builtin(WebWindow& window, Invocation& inv) {
  const std::string& cmd = inv.command();
  const auto bar = cmd.find('|');
  const std::string plugin = cmd.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  const std::string name = bar == std::string::npos ? "" : cmd.substr(bar + 1);

  Args args;
  args.bytes = inv.payload().is_bytes;
  if (!args.bytes) args.doc.Parse<rapidjson::kParseIterativeFlag>(inv.payload().json_text.c_str());

  if (plugin == "event") {
    if (name == "listen") {
      const auto* event = require(args, inv, "event");
      if (!require_string(event, inv, "event")) return;
      const auto* id = require(args, inv, "handler");
      if (!require_id(id, inv, "handler")) return;
      window.listeners.emplace(event->GetString(), id->GetUint64());
      inv.resolve(std::to_string(id->GetUint64()));
      return;
    }
    if (name == "unlisten") {
      const auto* event = require(args, inv, "event");
      if (!require_string(event, inv, "event")) return;
      const auto* id = require(args, inv, "eventId");
      if (!require_id(id, inv, "eventId")) return;
      auto [first, last] = window.listeners.equal_range(event->GetString());
      for (auto it = first; it != last; ++it) {
        if (it->second == id->GetUint64()) {
          window.listeners.erase(it);
          break;
        }
      }
      inv.resolve("null");
      return;
    }
    if (name == "emit" || name == "emit_to") {
      std::string target;
      if (name == "emit_to") {
        const auto* t = require(args, inv, "target");
        if (t == nullptr) return;
        if (t->IsString()) {
          target = t->GetString();
        } else if (t->IsObject() && t->HasMember("label") && (*t)["label"].IsString()) {
          target = (*t)["label"].GetString();
        } else {
          inv.reject_text(invalid_args_text("target", cmd, "invalid type, expected a label"));
          return;
        }
      }
      const auto* event = require(args, inv, "event");
      if (!require_string(event, inv, "event")) return;
      const auto* payload = args.find("payload");
      deliver(event->GetString(), payload ? to_json(*payload) : "null",
              name == "emit_to" ? &target : nullptr);
      inv.resolve("null");
      return;
    }
    inv.reject_text(command_not_found_text(cmd));
    return;
  }
  if (plugin == "app") {
    const auto& config = context_.config;
    if (name == "name") return inv.resolve_text(context_.package_info.name);
    if (name == "version") return inv.resolve_text(context_.package_info.version.to_string());
    if (name == "identifier") return inv.resolve_text(config.identifier);
    if (name == "ui_shell_version") return inv.resolve_text(kShellVersion);
    inv.reject_text(command_not_found_text(cmd));
    return;
  }
  inv.reject_text(plugin_not_found_text(plugin));
}

}  // namespace orvik::shell
