/*
 * Checks on_second_instance against a RecordingApp. A later start whose second argument begins
 * with the exact lower-case share-link prefix leads to one auto-start-download emission carrying
 * that argument as a JSON string. That emission is followed by a lookup of the main window,
 * unminimize, and a focus with the later start's token. Any other argument layout records no calls
 * at all, a missing main window stops after the lookup, and repeating the same link is not merged
 * into one event.
 */
#include <gtest/gtest.h>

#include "app/second_instance.h"
#include "recording_app.h"

namespace orvik::app {
namespace {

using testing::RecordingApp;

// Builds a HandOver from the arguments, a fixed path and the token, so each case varies only the
// arguments and the token.
shell::HandOver later_start(std::vector<std::string> args, std::string token = "") {
  return {std::move(args), "/somewhere", std::move(token)};
}

TEST(OnSecondInstance, ActsOnlyOnAShareLinkInFirstPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool has_main;
    std::vector<std::string> calls;
  };
  // The whole call log, in order, expected when the link is taken and the main window exists.
  const std::vector<std::string> full = {"emit auto-start-download", "get_window main",
                                         "unminimize", "set_focus token=tok"};
  const Case cases[] = {
      {"a link", {"orvik", "orvik-p2p://6162"}, true, full},
      {"prefix alone", {"orvik", "orvik-p2p://"}, true, full},
      {"a link, then more", {"orvik", "orvik-p2p://6162", "--", ""}, true, full},
      {"no arguments", {"orvik"}, true, {}},
      {"nothing at all", {}, true, {}},
      {"other case", {"orvik", "Orvik-p2p://6162"}, true, {}},
      {"leading space", {"orvik", " orvik-p2p://6162"}, true, {}},
      {"leading dash", {"orvik", "-orvik-p2p://6162"}, true, {}},
      {"link second", {"orvik", "x", "orvik-p2p://6162"}, true, {}},
      {"link after --", {"orvik", "--", "orvik-p2p://6162"}, true, {}},
      {"link after an empty argument", {"orvik", "", "orvik-p2p://6162"}, true, {}},
      {"no window: only the event", {"orvik", "orvik-p2p://6162"}, false,
       {"emit auto-start-download", "get_window main"}},
  };
  // A fresh app per case keeps earlier cases' calls out of the comparison.
  for (const auto& c : cases) {
    auto app = std::make_shared<RecordingApp>();
    app->set_has_main(c.has_main);
    on_second_instance(app, later_start(c.args, "tok"));
    EXPECT_EQ(app->calls(), c.calls) << c.name;
    if (!c.calls.empty()) {
      ASSERT_EQ(app->emissions().size(), 1u);
      EXPECT_EQ(app->emissions()[0].payload, "\"" + c.args[1] + "\"") << c.name;
    }
  }
}

TEST(OnSecondInstance, FocusesWithTheLaterStartsToken) {
  struct Case {
    const char* name;
    std::string token;
  };
  const Case cases[] = {
      {"a Wayland token", "3f1c2a9e-0d4b-4e55-9a51-6c1b8e0f7d21_TIME0"},
      {"an X11 startup id", "launcher-1234-host-orvik_launcher-0_TIME99517"},
      {"none", ""},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<RecordingApp>();
    on_second_instance(app, later_start({"orvik", "orvik-p2p://6162"}, c.token));
    // The focus is the last call, so back() is read only after the log is known to be non-empty.
    // An empty token still yields the entry "set_focus token=".
    ASSERT_FALSE(app->calls().empty()) << c.name;
    EXPECT_EQ(app->calls().back(), "set_focus token=" + c.token) << c.name;
  }
}

// Two identical hand-overs give two emissions, so links are not deduplicated.
TEST(OnSecondInstance, SameLinkTwiceGivesTwoEvents) {
  auto app = std::make_shared<RecordingApp>();
  on_second_instance(app, later_start({"orvik", "orvik-p2p://6162"}));
  on_second_instance(app, later_start({"orvik", "orvik-p2p://6162"}));
  EXPECT_EQ(app->emissions().size(), 2u);
}

}  // namespace
}  // namespace orvik::app
