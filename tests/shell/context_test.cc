/*
 * Checks SemanticVersion::parse against well-formed and ill-formed texts, mime_type_for's
 * extension lookup, and an encoding of an argument list plus a working directory that must
 * round-trip and refuse any damaged buffer.
 */
#include <gtest/gtest.h>

#include "shell/context.h"
#include "shell/instance_lock.h"

namespace orvik::shell {
namespace {

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  struct Case {
    const char* text;
    bool ok;
    SemanticVersion expected;
  };
  // Each accepted text must print back exactly through to_string. A leading zero, a dash with
  // nothing after it, a missing patch number and a non-digit part are all refused.
  const Case cases[] = {
      {"0.1.0", true, {0, 1, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.2.3-beta.1+build5", true, {1, 2, 3, "beta.1", "build5"}},
      {"1.2", false, {}},
      {"01.2.3", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.x", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto v = SemanticVersion::parse(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (v) {
      EXPECT_EQ(*v, c.expected) << c.text;
      EXPECT_EQ(v->to_string(), c.text);
    }
  }
}

TEST(MimeType, FromExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/app.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/style.css"), "text/css");
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}

TEST(HandOverWire, RoundTripsAndRefusesDamage) {
  // The list includes an empty argument and one holding a space, so the encoding has to carry each
  // argument whole rather than split on separators.
  const std::vector<std::string> args = {"/usr/bin/orvik", "orvik-p2p://abcd", "", "a b"};
  const std::string bytes = encode_hand_over(args, "/home/user");
  std::vector<std::string> back;
  std::string cwd;
  ASSERT_TRUE(decode_hand_over(bytes, back, cwd));
  EXPECT_EQ(back, args);
  EXPECT_EQ(cwd, "/home/user");

  // Every strict prefix, the empty one included, must fail, so a truncated buffer is never
  // accepted.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_hand_over(bytes.substr(0, cut), back, cwd)) << cut;
  }
  EXPECT_FALSE(decode_hand_over(bytes + "x", back, cwd));
  // A buffer of four 0xFF bytes alone must also be refused, as must one extra byte after a valid
  // encoding.
  EXPECT_FALSE(decode_hand_over(std::string("\xff\xff\xff\xff", 4), back, cwd));
}

}  // namespace
}  // namespace orvik::shell
