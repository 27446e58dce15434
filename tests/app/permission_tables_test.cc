/*
 * Checks the core permission manifests and the allow list built from them. Manifests come back
 * keyed in byte order, and each command has exactly one allow- and one deny- permission. Each
 * plug-in's default set lists only allow- permissions, and the "core" default set names the
 * plug-ins' default sets. Expanding that umbrella set through each plug-in's default set must give
 * exactly the allow-list keys, each granted once to the local main window. The permission
 * authority then allows or refuses calls on that basis.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/allow_list.h"
#include "app/permission_manifests.h"

namespace orvik::app {
namespace {

// Expected sizes for one manifest: distinct commands named, permissions and members of its default
// set.
struct ManifestSize {
  std::string key;
  std::size_t commands;
  std::size_t permissions;
  std::size_t default_members;
};

// Listed in the order the manifests are iterated. "core" comes first because it is a prefix of
// every other key. Permissions are twice the commands, one allow and one deny each, e.g. core:app
// with 15 commands has 30.
const ManifestSize kSizes[] = {
    {"core", 0, 0, 9},          {"core:app", 15, 30, 8},    {"core:event", 4, 8, 4},
    {"core:image", 5, 10, 5},   {"core:menu", 22, 44, 22},  {"core:path", 8, 16, 8},
    {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12}, {"core:webview", 18, 36, 4},
    {"core:window", 78, 156, 28},
};

// The loop walks manifests and kSizes in step, so both the key order and each manifest's sizes are
// checked.
TEST(PermissionManifests, KeysInByteOrderWithTheirSizes) {
  const auto manifests = core_permission_manifests();
  ASSERT_EQ(manifests.size(), std::size(kSizes));
  std::size_t i = 0, total_permissions = 0, total_commands = 0, total_members = 0;
  for (const auto& [key, manifest] : manifests) {
    const ManifestSize& want = kSizes[i++];
    EXPECT_EQ(key, want.key);
    EXPECT_EQ(manifest.permissions.size(), want.permissions) << key;
    // Commands are counted from both allow and deny lists, with the set dropping the duplicate
    // each pair creates.
    std::set<std::string> commands;
    for (const auto& [id, p] : manifest.permissions) {
      commands.insert(p.allow.begin(), p.allow.end());
      commands.insert(p.deny.begin(), p.deny.end());
    }
    EXPECT_EQ(commands.size(), want.commands) << key;
    ASSERT_TRUE(manifest.default_permission.has_value()) << key;
    EXPECT_EQ(manifest.default_permission->identifier, "default");
    EXPECT_EQ(manifest.default_permission->description, "");
    EXPECT_EQ(manifest.default_permission->permissions.size(), want.default_members) << key;
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    total_permissions += manifest.permissions.size();
    total_commands += commands.size();
    total_members += manifest.default_permission->permissions.size();
  }
  // Column sums of kSizes: 163 commands, 326 = 2 × 163 permissions, and 9+8+4+5+22+8+1+12+4+28 =
  // 101 default members.
  EXPECT_EQ(total_commands, 163u);
  EXPECT_EQ(total_permissions, 326u);
  EXPECT_EQ(total_members, 101u);
}

// The umbrella set keeps its stored order rather than a sorted one, so it is compared as a whole
// vector.
TEST(PermissionManifests, UmbrellaDefaultSetKeepsItsStoredOrder) {
  const auto manifests = core_permission_manifests();
  const auto& core = manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_permission->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default",
                                      "core:window:default", "core:webview:default",
                                      "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default",
                                      "core:tray:default"}));
  EXPECT_EQ(manifests.at("core:event").default_permission->permissions,
            (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit",
                                      "allow-emit-to"}));
  const auto& window_set = manifests.at("core:window").default_permission->permissions;
  EXPECT_EQ(window_set.front(), "allow-get-all-windows");
  EXPECT_EQ(window_set.back(), "allow-internal-toggle-maximize");
}

// Each permission's identifier equals its map key and is "allow-" or "deny-" plus its single
// command with underscores turned into hyphens. For example set_icon_with_as_template gives
// allow-set-icon-with-as-template.
TEST(PermissionManifests, EveryPermissionFollowsTheAllowDenyPattern) {
  for (const auto& [key, manifest] : core_permission_manifests()) {
    bool seen_deny = false;
    for (const auto& [id, p] : manifest.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version);
      const bool allow = id.starts_with("allow-");
      if (!allow) seen_deny = true;
      // Map order puts every "allow-" key before any "deny-" key, since 'a' sorts before 'd'. An
      // allow after a deny would break that order.
      EXPECT_FALSE(allow && seen_deny) << "allow after deny in " << key;  // allow- first
      const auto& listed = allow ? p.allow : p.deny;
      const auto& empty = allow ? p.deny : p.allow;
      ASSERT_EQ(listed.size(), 1u) << id;
      EXPECT_TRUE(empty.empty()) << id;
      std::string hyphenated = listed[0];
      std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphenated);
    }
    if (!manifest.default_permission) continue;
    for (const auto& member : manifest.default_permission->permissions) {
      // Members of the "core" set name other manifests' default sets, not permissions of its own,
      // so they are skipped.
      if (key == "core") continue;
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(manifest.permissions.contains(member)) << key << " " << member;
    }
  }
  const auto manifests = core_permission_manifests();
  const auto& tray = manifests.at("core:tray").permissions;
  EXPECT_EQ(tray.at("allow-set-icon-with-as-template").allow,
            std::vector<std::string>{"set_icon_with_as_template"});
  EXPECT_EQ(tray.at("deny-set-icon-with-as-template").deny,
            std::vector<std::string>{"set_icon_with_as_template"});
  const auto& resources = manifests.at("core:resources").permissions;
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources.begin()->first, "allow-close");
  EXPECT_EQ(std::next(resources.begin())->first, "deny-close");
}

// Expands the umbrella default set through each plug-in's default set into
// allow-list keys, the way the shell resolves a capability.
std::vector<std::string> expand_core_default() {
  const auto manifests = core_permission_manifests();
  std::vector<std::string> keys;
  for (const auto& set_name : manifests.at("core").default_permission->permissions) {
    const std::string manifest_key = set_name.substr(0, set_name.size() - std::string(":default").size());
    const std::string plugin = manifest_key.substr(std::string("core:").size());
    const auto& manifest = manifests.at(manifest_key);
    for (const auto& member : manifest.default_permission->permissions) {
      for (const auto& command : manifest.permissions.at(member).allow) {
        keys.push_back("plugin:" + plugin + "|" + command);
      }
    }
  }
  return keys;
}

TEST(AllowList, EqualsTheExpandedCoreDefaultSet) {
  std::vector<std::string> expanded = expand_core_default();
  // The expansion gives 92 keys. After sorting, adjacent_find finding no equal neighbours proves
  // no key is reached twice.
  EXPECT_EQ(expanded.size(), 92u);
  std::sort(expanded.begin(), expanded.end());
  EXPECT_EQ(std::adjacent_find(expanded.begin(), expanded.end()), expanded.end()) << "duplicates";

  const auto list = build_allow_list();
  std::vector<std::string> keys;
  for (const auto& [key, grants] : list.allowed_commands) keys.push_back(key);
  // allowed_commands iterates its keys in sorted order, so they must equal the sorted expansion
  // exactly.
  EXPECT_EQ(keys, expanded);
  EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "plugin:window|title");
}

// Each key carries one grant, local context and window "main" only, with no webview restriction
// and no scope.
TEST(AllowList, EveryKeyHasTheOneLocalMainGrant) {
  const auto list = build_allow_list();
  for (const auto& [key, grants] : list.allowed_commands) {
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].context, shell::ExecutionContext::kLocal);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_FALSE(grants[0].scope_id.has_value());
  }
  EXPECT_TRUE(list.denied_commands.empty());
  EXPECT_TRUE(list.command_scope.empty());
  EXPECT_TRUE(list.global_scope.empty());
  EXPECT_FALSE(list.has_app_acl);
}

// A call passes only from window "main" in the local context, and only for a key in the expanded
// default set, so plugin:window|close is refused even from main. The launcher's own commands pass
// for the local main origin, and the remote case shows get_active_downloads refused.
TEST(AllowList, AuthorityDecisionsForThePage) {
  const shell::PermissionAuthority authority(core_permission_manifests(), build_allow_list());
  const shell::CallOrigin main{"main", "main", shell::ExecutionContext::kLocal};
  const shell::CallOrigin other{"main2", "main2", shell::ExecutionContext::kLocal};
  const shell::CallOrigin foreign{"main", "main", shell::ExecutionContext::kRemote};
  struct Case {
    const char* command;
    const shell::CallOrigin& origin;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:event|listen", main, true},
      {"plugin:event|unlisten", main, true},
      {"plugin:tray|new", main, true},
      {"plugin:app|name", main, true},
      {"plugin:window|close", main, false},
      {"plugin:window|create", main, false},
      {"plugin:window|set_title", main, false},
      {"plugin:webview|print", main, false},
      {"plugin:app|app_hide", main, false},
      {"plugin:event|listen", other, false},
      {"plugin:event|listen", foreign, false},
      {"generate_manifest_link", main, true},
      {"start_p2p_download", main, true},
      {"get_active_downloads", main, true},
      {"get_active_downloads", foreign, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority.allows(c.command, c.origin), c.allowed)
        << c.command << " from " << c.origin.window_label;
  }
}

}  // namespace
}  // namespace orvik::app
