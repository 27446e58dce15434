/*
 * Checks that mime_type_for maps the .html, .js and .css extensions to their text types, and falls
 * back to application/octet-stream for a path with no extension.
 */
#include <gtest/gtest.h>

#include "shell/asset_provider.h"

namespace orvik::shell {
namespace {

TEST(MimeType, FromExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/app.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/style.css"), "text/css");
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace orvik::shell
