/*
 * Decides whether a page call may reach a handler. Grants are looked up by exact command name. A
 * grant fits when its execution context equals the caller's and one of its web view or window glob
 * patterns matches the caller's label. Denials are checked before allowances, so a fitting deny
 * wins over a fitting allow.
 */
#include "shell/permissions.h"

namespace orvik::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // This is greedy wildcard matching with backtracking. star remembers the last '*' seen, and mark
  // is where that star began absorbing text. On a mismatch, the star takes one more character. For
  // "a*c" against "abbc", the star absorbs "bb" and the match succeeds.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, label)) return true;
  }
  return false;
}

bool grant_fits(const CommandGrant& grant, const CallOrigin& origin) {
  if (grant.context != origin.context) return false;
  return any_match(grant.webviews, origin.webview_label) ||
         any_match(grant.windows, origin.window_label);
}

bool some_grant_fits(const std::map<std::string, std::vector<CommandGrant>>& table,
                     std::string_view command, const CallOrigin& origin) {
  auto it = table.find(std::string(command));
  if (it == table.end()) return false;
  for (const auto& grant : it->second) {
    if (grant_fits(grant, origin)) return true;
  }
  return false;
}

}  // namespace

PermissionAuthority::PermissionAuthority(PermissionManifests manifests,
                                         CommandAllowList allow_list)
    : manifests_(std::move(manifests)), allow_list_(std::move(allow_list)) {}

bool PermissionAuthority::allows(std::string_view command, const CallOrigin& origin) const {
  const bool builtin = command.starts_with(kBuiltinCommandPrefix);
  // The app's own commands, called from its own page, pass without any grant when no app ACL
  // exists. Built-in commands always need a grant.
  if (!builtin && origin.context == ExecutionContext::kLocal && !allow_list_.has_app_acl) {
    return true;
  }
  // A fitting deny refuses the call even when a fitting allow also exists.
  if (some_grant_fits(allow_list_.denied_commands, command, origin)) return false;
  return some_grant_fits(allow_list_.allowed_commands, command, origin);
}

std::string PermissionAuthority::refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace orvik::shell
