/*
 * Checks the launcher's fixed configuration values and the compiled-in asset table, which stores
 * the page Brotli-compressed and hands it back decompressed, byte for byte equal to the source
 * file. A damaged entry must yield nothing. Also checks the shell context assembled from those
 * parts.
 */
#include <gtest/gtest.h>

#include <brotli/decode.h>

#include <fstream>
#include <iterator>

#include "app/context.h"
#include "app/launcher_config.h"
#include "shell/bridge_script.h"

namespace orvik::app {
namespace {

// Reads the whole file in binary mode. A missing file gives an empty string, which the caller
// rejects.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LauncherConfig, IdentityWindowAndSecurity) {
  const LauncherConfig c = launcher_config();
  EXPECT_EQ(c.product_name, "OrvikLauncher");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.orvik.launcher");
  // The identifier length is pinned as well as its text, 18 characters.
  EXPECT_EQ(c.identifier.size(), 18u);

  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowDescription& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Orvik P2P Game Launcher");
  EXPECT_EQ(w.width, 1000.0);
  EXPECT_EQ(w.height, 700.0);
  // Position and size limits are optionals and must all be unset.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.max_width || w.min_height || w.max_height);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized);
  EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations);
  EXPECT_EQ(w.shadow, std::optional<bool>(true));
  EXPECT_FALSE(w.transparent || w.always_on_top || w.always_on_bottom ||
               w.visible_on_all_workspaces || w.content_protected || w.skip_taskbar);
  EXPECT_TRUE(w.drag_drop && w.autofill);
  EXPECT_FALSE(w.zoom_hotkeys || w.browser_extensions || w.javascript_disabled ||
               w.incognito || w.use_https_scheme);
  EXPECT_FALSE(w.devtools || w.user_agent || w.proxy_url || w.data_directory || w.parent);

  EXPECT_FALSE(c.security.csp.has_value());
  EXPECT_FALSE(c.security.dev_csp.has_value());
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_TRUE(c.security.asset_protocol_scope.empty());
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_TRUE(c.with_global_bridge);
  EXPECT_FALSE(c.tray_icon);
}

TEST(LauncherConfig, PluginBuildAndInstallerSections) {
  const LauncherConfig c = launcher_config();
  ASSERT_EQ(c.plugins.size(), 1u);
  EXPECT_EQ(c.plugins.at("deep-link"), R"({"schemes":["orvik-p2p"]})");
  EXPECT_EQ(c.build.frontend_dist, "ui");
  EXPECT_FALSE(c.build.dev_url.has_value());
  EXPECT_FALSE(c.build.remove_unused_commands);
  EXPECT_TRUE(c.bundle.active);
  EXPECT_EQ(c.bundle.targets, "all");
  EXPECT_FALSE(c.bundle.create_updater_artifacts);
  EXPECT_EQ(c.bundle.windows_webview_install_mode, "embedBootstrapper");
  EXPECT_TRUE(c.bundle.windows_webview_install_silent);
}

// The stored bytes must be smaller than the page and must decompress with the Brotli library back
// to the exact source file.
TEST(AssetTable, ServesTheCompiledInPageByteForByte) {
  const AssetTable table = AssetTable::compiled_in();
  EXPECT_EQ(table.size(), 1u);
  const std::string page = read_file(ORVIK_PAGE_SOURCE);
  ASSERT_FALSE(page.empty());

  auto stored = table.stored("/index.html");
  ASSERT_TRUE(stored.has_value());
  EXPECT_LT(stored->size(), page.size());
  // The output buffer is sized to the original page. BrotliDecoderDecompress takes n as the
  // buffer's capacity and writes back the decoded length.
  std::string unpacked(page.size(), '\0');
  std::size_t n = unpacked.size();
  ASSERT_EQ(BrotliDecoderDecompress(stored->size(), stored->data(), &n,
                                    reinterpret_cast<std::uint8_t*>(unpacked.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(unpacked, page);

  auto asset = table.get("/index.html");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->bytes, page);
  EXPECT_EQ(asset->mime_type, "text/html");

  // Lookups are exact keys. The leading slash is required, case is not folded, "/" does not fall
  // back to the index page, and unknown paths give nothing from either get or stored.
  for (const char* key : {"index.html", "/index.htm", "/", "", "/INDEX.HTML", "/other.js"}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
    EXPECT_FALSE(table.stored(key).has_value()) << key;
  }
  EXPECT_TRUE(table.global_hashes().empty());
  EXPECT_TRUE(table.html_hashes().empty());
}

// Five bytes that are not a valid compressed stream must make get return an empty optional instead
// of partly decoded output.
TEST(AssetTable, DamagedEntryGivesNothingRatherThanGarbage) {
  static const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  std::unordered_map<std::string, AssetTable::Entry> entries;
  entries.emplace("/index.html", AssetTable::Entry{junk, 100});
  EXPECT_FALSE(AssetTable(std::move(entries)).get("/index.html").has_value());
}

// The assembled context must carry the config identity, package data, one page script equal to the
// bridge script, the asset provider and the permission authority's tables.
TEST(BuildContext, HoldsEveryPart) {
  const shell::Context context = build_context(AssetTable::compiled_in());
  EXPECT_EQ(context.config.identifier, "com.orvik.launcher");
  EXPECT_EQ(context.package_info.name, "OrvikLauncher");
  EXPECT_EQ(context.package_info.version, (shell::SemanticVersion{0, 1, 0, "", ""}));
  EXPECT_TRUE(context.package_info.version.pre.empty());
  EXPECT_EQ(context.package_info.authors, "");
  EXPECT_EQ(context.package_info.description, "");
  EXPECT_EQ(context.package_info.crate_name, "orvik_engine");
  EXPECT_FALSE(context.app_icon.has_value());
  ASSERT_EQ(context.page_scripts.size(), 1u);
  EXPECT_EQ(context.page_scripts[0], shell::bridge_script());
  EXPECT_NE(context.page_scripts[0].find("__ORVIK__"), std::string::npos);
  ASSERT_TRUE(context.assets);
  EXPECT_TRUE(context.assets->get("/index.html").has_value());
  EXPECT_EQ(context.authority.allow_list().allowed_commands.size(), 92u);
  EXPECT_EQ(context.authority.manifests().size(), 10u);

  ASSERT_TRUE(context.window_icon.has_value());
  const shell::Icon& icon = *context.window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Each alpha byte, at indices 3, 7, … 4095 of the 32 × 32 RGBA buffer, must be 255.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << i;
  EXPECT_EQ(icon.rgba.data(), build_context(AssetTable::compiled_in()).window_icon->rgba.data())
      << "the icon is shared constant data, not a copy";
}

}  // namespace
}  // namespace orvik::app
