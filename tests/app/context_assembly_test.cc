/*
 * Builds the shell context from the compiled-in asset table and checks each part: identity and
 * package data, the single page script, the asset provider, the permission authority's allow list
 * and manifests, and the window icon.
 */
#include <gtest/gtest.h>

#include "app/context_assembly.h"
#include "shell/bridge_script.h"

namespace orvik::app {
namespace {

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
  // 32 × 32 pixels × 4 RGBA bytes = 4096. Starting at index 3 and stepping by 4 visits the alpha
  // byte of each pixel, so every pixel must be fully opaque.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << i;
  // Equal data pointers from two separate builds show both icons point at one buffer rather than
  // each holding its own copy.
  EXPECT_EQ(icon.rgba.data(), build_context(AssetTable::compiled_in()).window_icon->rgba.data())
      << "the icon is shared constant data, not a copy";
}

}  // namespace
}  // namespace orvik::app
