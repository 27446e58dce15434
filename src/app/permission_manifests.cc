/*
 * Builds the permission manifests of the shell's core plug-ins. One umbrella manifest, "core", has
 * a default set that names each plug-in's default set. Each plug-in then gets its own manifest,
 * keyed like "core:window". That manifest's default set lists the plug-in's allow- permission
 * names as stored. It also holds one allow- and one deny- permission for every command, drawn from
 * the default-set members (turned back into command names) and from the further commands.
 * build_context hands the result, together with the allow list, to PermissionAuthority.
 */
#include "app/permission_manifests.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace orvik::app {

namespace {

// `key` names the plug-in. `default_set` holds permission names such as "allow-version";
// `further_commands` holds snake-case command names such as "app_hide", which get permissions but
// are in no default set.
struct CorePlugin {
  std::string_view key;
  std::vector<std::string_view> default_set;      // stored order
  std::vector<std::string_view> further_commands;  // outside the default set
};

// A function-local static, built once on first call and returned by reference.
const std::vector<CorePlugin>& core_plugins() {
  static const std::vector<CorePlugin> plugins = {
      {"core:app",
       {"allow-version", "allow-name", "allow-ui-shell-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"},
       {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
        "remove_data_store", "set_app_theme", "set_dock_visibility"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}, {}},
      {"core:image",
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"},
       {}},
      {"core:menu",
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
        "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
        "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
        "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked", "allow-set-checked", "allow-set-icon"},
       {}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"},
       {}},
      {"core:resources", {"allow-close"}, {}},
      {"core:tray",
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"},
       {}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
        "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom",
        "webview_close", "webview_hide", "webview_show"}},
      {"core:window",
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
        "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
        "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
        "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable",
        "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
        "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point",
        "allow-available-monitors", "allow-cursor-position", "allow-theme",
        "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
        "allow-internal-toggle-maximize"},
       {"center", "close", "create", "destroy", "hide", "maximize", "minimize",
        "request_user_attention", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
        "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
        "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
        "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar",
        "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces",
        "show", "start_dragging", "start_resize_dragging", "toggle_maximize", "unmaximize",
        "unminimize"}},
  };
  return plugins;
}

// The umbrella manifest's default set, in its stored order.
constexpr std::string_view kCoreDefaultSet[] = {
    "core:path:default",  "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",     "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// Turns a command name into a permission suffix, e.g. "set_app_theme" becomes "set-app-theme".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Does the reverse for default-set members. It needs at least 6 characters, or substr throws;
// every entry in the table starts with "allow-". Example: "allow-ui-shell-version" becomes
// "ui-shell-version", then "ui_shell_version".
std::string command_of(std::string_view allow_permission) {
  std::string out(allow_permission.substr(6));  // after "allow-"
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// Builds a set named "default" with an empty second field and the given members.
shell::PermissionSet default_set(const std::vector<std::string>& members) {
  return shell::PermissionSet{"default", "", members};
}

}  // namespace

shell::PermissionManifests core_permission_manifests() {
  shell::PermissionManifests manifests;

  shell::PermissionManifest umbrella;
  // The umbrella's members are "core:<plug-in>:default" names, in the stored order of
  // kCoreDefaultSet.
  umbrella.default_permission =
      default_set(std::vector<std::string>(std::begin(kCoreDefaultSet), std::end(kCoreDefaultSet)));
  manifests.emplace("core", std::move(umbrella));

  for (const CorePlugin& plugin : core_plugins()) {
    std::vector<std::string> commands;
    // The round trip keeps names aligned: "allow-remove-at" becomes "remove_at", and hyphenated
    // later turns it back into "allow-remove-at". The allow permission built below therefore has
    // the same name as the default-set member.
    for (auto member : plugin.default_set) commands.push_back(command_of(member));
    // Further commands follow the default-set ones. For example, core:webview has 4 default
    // members and 14 further commands, so 18 commands and 36 permissions.
    for (auto further : plugin.further_commands) commands.emplace_back(further);

    shell::PermissionManifest manifest;
    // The default set keeps the stored permission names, not the command names.
    manifest.default_permission = default_set({plugin.default_set.begin(), plugin.default_set.end()});
    for (const auto& command : commands) {
      const std::string allow = "allow-" + hyphenated(command);
      shell::CommandPermission permission;
      permission.identifier = allow;
      permission.allow = {command};
      manifest.permissions.emplace(allow, std::move(permission));
    }
    // Each command also gets "deny-" plus its hyphenated name, e.g. "deny-app-hide"; no default
    // set here names a deny permission.
    for (const auto& command : commands) {
      const std::string deny = "deny-" + hyphenated(command);
      shell::CommandPermission permission;
      permission.identifier = deny;
      permission.deny = {command};
      manifest.permissions.emplace(deny, std::move(permission));
    }
    // The manifest is keyed by the plug-in's full key, e.g. "core:window", next to the "core"
    // umbrella.
    manifests.emplace(std::string(plugin.key), std::move(manifest));
  }
  return manifests;
}

}  // namespace orvik::app
