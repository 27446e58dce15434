// Path texts: joining, parent, last name, whether a text ends in a name, and
// the removal of the shared root that decides which manifest records may be
// placed under the destination.
#include "share/path_text.h"

#include <gtest/gtest.h>

namespace orvik::share {
namespace {

// Root and path are compared component by component. Dot components and repeated separators in the
// shared prefix are ignored, while the remainder keeps its separators as written, so
// /srv//mods///sub//b.txt under /srv/mods gives sub//b.txt.
TEST(RelativeBelowRoot, ComponentWiseRemovalAndSkipRules) {
  // An empty optional means the record is skipped rather than placed under the destination.
  const std::optional<std::string> skip;
  struct Case {
    const char* rule;
    std::string path;
    std::string root;
    std::optional<std::string> relative;
  } cases[] = {
      {"plain", "/srv/mods/a.txt", "/srv/mods", "a.txt"},
      {"nested", "/srv/mods/sub/b.txt", "/srv/mods", "sub/b.txt"},
      {"trailing separator on the root", "/srv/mods/a.txt", "/srv/mods/", "a.txt"},
      {"repeated separators", "/srv//mods///sub//b.txt", "/srv/mods", "sub//b.txt"},
      {"inner dot", "/srv/./mods/a.txt", "/srv/mods", "a.txt"},
      {"relative root", "mods/a.txt", "mods", "a.txt"},
      {"path equals root", "/srv/mods", "/srv/mods", ""},
      {"component, not text, prefix", "/srv/modsX/a.txt", "/srv/mods", skip},
      {"other root", "/elsewhere/a.txt", "/srv/mods", skip},
      {"relative path under absolute root", "srv/mods/a.txt", "/srv/mods", skip},
      {"parent step", "/srv/mods/../etc/passwd", "/srv/mods", skip},
      {"parent step deeper down", "/srv/mods/sub/../../x", "/srv/mods", skip},
      {"parent step at the end", "/srv/mods/sub/..", "/srv/mods", skip},
      {"empty root keeps everything relative", "sub/a.txt", "", "sub/a.txt"},
      {"empty root, absolute path has a root", "/etc/passwd", "", skip},
      {"empty root, leading dot", "./a.txt", "", "./a.txt"},
      {"backslashes are plain characters here", "C:\\mods\\a.txt", "C:\\mods", skip},
      {"dots in names are names", "/srv/mods/..a/b..", "/srv/mods", "..a/b.."},
  };
  // Any .. step is refused, even /srv/mods/sub/.. which ends back at the root. With an empty root,
  // an absolute path is refused while a relative one is kept verbatim, ./ included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(relative_below_root(c.path, c.root), c.relative);
  }
}

TEST(PathText, JoinParentFileNameAndWhetherItEndsInAName) {
  // An empty base returns the name alone, an empty name leaves a trailing separator, and an
  // absolute name replaces the base.
  EXPECT_EQ(join_path("dest", "a/b.txt"), "dest/a/b.txt");
  EXPECT_EQ(join_path("dest/", "a.txt"), "dest/a.txt");
  EXPECT_EQ(join_path("", "a.txt"), "a.txt");
  EXPECT_EQ(join_path("dest", ""), "dest/");
  EXPECT_EQ(join_path("dest", "/abs"), "/abs");

  // A trailing separator or dot yields the folder's name but not a name the text ends in: dest/.
  // gives name dest and an empty parent, as dest/sub/ gives sub and dest.
  const std::optional<std::string> none;
  struct Case {
    std::string path;
    std::optional<std::string> parent;
    std::optional<std::string> name;
    bool ends_in_a_name;
  } cases[] = {
      {"dest/sub/a.txt", "dest/sub", "a.txt", true},
      {"a.txt", "", "a.txt", true},
      {"/a.txt", "/", "a.txt", true},
      // The last name, yet the text itself can only stand for a folder.
      {"dest/sub/", "dest", "sub", false},
      {"dest//a.txt", "dest", "a.txt", true},
      {"/", none, none, false},
      {"", none, none, false},
      {".", "", none, false},
      {"dest/.", "", "dest", false},
      {"a/..", "a", none, false},
      {"dest/..a", "dest", "..a", true},
      {"C:\\mods\\a.txt", "", "C:\\mods\\a.txt", true},
  };
  // Backslashes are ordinary characters, so C:\mods\a.txt is one name with an empty parent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parent_path(c.path), c.parent);
    EXPECT_EQ(file_name(c.path), c.name);
    EXPECT_EQ(ends_in_a_name(c.path), c.ends_in_a_name);
  }
}

}  // namespace
}  // namespace orvik::share
