/*
 * Checks glob_match against a table of patterns and texts, then checks PermissionAuthority
 * decisions for commands from different origins. One helper builds an allow list that grants one
 * command key, only to the "main" window, in one execution context. The tests show four rules. A
 * "plugin:" command needs a grant that matches its key, window and context. App commands pass from
 * any local origin unless the list has an app ACL. A denial overrides a grant. A webview pattern
 * can grant on its own.
 */
#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace orvik::shell {
namespace {

TEST(GlobMatch, MatchesLabelsLikeAGlob) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Matching is case-sensitive and must cover the whole text; '*' matches any run of characters,
  // even an empty one, and '?' matches exactly one, so "m?in" fails on "min".
  const Case cases[] = {
      {"main", "main", true},   {"main", "Main", false},  {"main", "main2", false},
      {"main", "", false},      {"main", "mai", false},   {"*", "", true},
      {"*", "anything", true},  {"ma*", "main", true},    {"ma*", "xmain", false},
      {"*in", "main", true},    {"m?in", "main", true},   {"m?in", "min", false},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

// The grant sets only windows, so the first CallOrigin label must be "main"; denied_commands has
// the same map type, which lets a test reuse allowed_commands as a denial.
CommandAllowList one_grant(const std::string& key, ExecutionContext context) {
  CommandAllowList list;
  CommandGrant grant;
  grant.context = context;
  grant.windows = {"main"};
  list.allowed_commands[key] = {grant};
  return list;
}

TEST(PermissionAuthority, DecidesByKeyWindowAndOrigin) {
  const PermissionAuthority authority({}, one_grant("plugin:event|listen", ExecutionContext::kLocal));
  const CallOrigin local_main{"main", "main", ExecutionContext::kLocal};
  const CallOrigin local_other{"other", "other", ExecutionContext::kLocal};
  const CallOrigin remote_main{"main", "main", ExecutionContext::kRemote};
  struct Case {
    const char* name;
    const char* command;
    CallOrigin origin;
    bool allowed;
  };
  // Without has_app_acl, a command with no "plugin:" prefix is allowed from any local window, even
  // when unknown, and is refused only from a remote origin.
  const Case cases[] = {
      {"granted built-in from main", "plugin:event|listen", local_main, true},
      {"built-in without a key", "plugin:window|close", local_main, false},
      {"granted built-in from another window", "plugin:event|listen", local_other, false},
      {"granted built-in from a foreign page", "plugin:event|listen", remote_main, false},
      {"app command from our page", "get_active_downloads", local_main, true},
      {"unknown app command from our page goes to the handler", "no_such", local_main, true},
      {"app command from another window of our page", "get_active_downloads", local_other, true},
      {"app command from a foreign page", "get_active_downloads", remote_main, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority.allows(c.command, c.origin), c.allowed) << c.name;
  }
}

TEST(PermissionAuthority, DenialWinsOverAGrant) {
  CommandAllowList list = one_grant("plugin:event|emit", ExecutionContext::kLocal);
  // The denial entry matches exactly like the grant, so only the precedence of denials can refuse
  // the call.
  list.denied_commands = one_grant("plugin:event|emit", ExecutionContext::kLocal).allowed_commands;
  const PermissionAuthority authority({}, list);
  EXPECT_FALSE(authority.allows("plugin:event|emit", {"main", "main", ExecutionContext::kLocal}));
}

TEST(PermissionAuthority, WebviewPatternAloneGrants) {
  CommandAllowList list;
  CommandGrant grant;
  // The grant sets no windows, so the webview label decides alone: "view1" matches "view*" but
  // "win" does not.
  grant.webviews = {"view*"};
  list.allowed_commands["plugin:app|name"] = {grant};
  const PermissionAuthority authority({}, list);
  EXPECT_TRUE(authority.allows("plugin:app|name", {"win", "view1", ExecutionContext::kLocal}));
  EXPECT_FALSE(authority.allows("plugin:app|name", {"win", "win", ExecutionContext::kLocal}));
}

TEST(PermissionAuthority, AppAclMakesOwnCommandsNeedAGrant) {
  CommandAllowList list = one_grant("get_active_downloads", ExecutionContext::kLocal);
  // With an app ACL, app commands need a grant like plugin commands; generate_manifest_link has
  // none.
  list.has_app_acl = true;
  const PermissionAuthority authority({}, list);
  EXPECT_TRUE(authority.allows("get_active_downloads", {"main", "main", ExecutionContext::kLocal}));
  EXPECT_FALSE(authority.allows("generate_manifest_link", {"main", "main", ExecutionContext::kLocal}));
}

TEST(PermissionAuthority, RefusalText) {
  EXPECT_EQ(PermissionAuthority::refusal_text("plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
}

}  // namespace
}  // namespace orvik::shell
