// Permission data for the shell's built-in commands ("plugin:<name>|<command>")
// and the PermissionAuthority that decides every page call from it. The data is
// plain values the program builds at start-up; the authority is immutable after
// construction and may be read from any thread.
#ifndef ORVIK_SHELL_PERMISSIONS_H_
#define ORVIK_SHELL_PERMISSIONS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::shell {

// What opens the name of every built-in command.
inline constexpr std::string_view kBuiltinCommandPrefix = "plugin:";

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // members, in stored order
};

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allow;   // command names
  std::vector<std::string> deny;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> scope_allow, scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_permission;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<std::string> global_scope_schema;  // JSON text
};

// Manifest key ("core", "core:app", ...) -> manifest, in byte order of the key.
using PermissionManifests = std::map<std::string, PermissionManifest>;

enum class ExecutionContext { kLocal, kRemote };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::kLocal;
  std::vector<std::string> windows;   // glob patterns on the window label
  std::vector<std::string> webviews;  // glob patterns on the web view label
  std::optional<std::uint64_t> scope_id;
};

struct CommandAllowList {
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<std::uint64_t, std::vector<std::string>> command_scope;
  std::map<std::string, std::vector<std::string>> global_scope;
  bool has_app_acl = false;
};

// Glob match of a label: '*' any run, '?' one character, everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// Who is calling: the window and web view labels, and whether the page is the
// application's own (served from its assets) or came from elsewhere.
struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  ExecutionContext context = ExecutionContext::kLocal;
};

class PermissionAuthority {
 public:
  PermissionAuthority() = default;
  PermissionAuthority(PermissionManifests manifests, CommandAllowList allow_list);

  // True when a call of `command` from `origin` may reach a handler: built-in
  // commands and calls from foreign pages need a matching grant; the app's own
  // commands from its own page pass unless the app defines permissions.
  bool allows(std::string_view command, const CallOrigin& origin) const;

  // The refusal text for a command that allows() turned down.
  static std::string refusal_text(std::string_view command);

  const PermissionManifests& manifests() const { return manifests_; }
  const CommandAllowList& allow_list() const { return allow_list_; }

 private:
  PermissionManifests manifests_;
  CommandAllowList allow_list_;
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_PERMISSIONS_H_
