#include <gtest/gtest.h>

#include "app/second_instance.h"
#include "recording_app.h"

namespace orvik::app {
namespace {

using testing::RecordingApp;

TEST(OnSecondInstance, ActsOnlyOnAShareLinkInFirstPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool has_main;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> full = {"emit auto-start-download", "get_window main",
                                         "unminimize", "set_focus"};
  const Case cases[] = {
      {"a link", {"orvik", "orvik-p2p://6162"}, true, full},
      {"prefix alone", {"orvik", "orvik-p2p://"}, true, full},
      {"no arguments", {"orvik"}, true, {}},
      {"nothing at all", {}, true, {}},
      {"other case", {"orvik", "Orvik-p2p://6162"}, true, {}},
      {"leading space", {"orvik", " orvik-p2p://6162"}, true, {}},
      {"link second", {"orvik", "x", "orvik-p2p://6162"}, true, {}},
      {"no window: only the event", {"orvik", "orvik-p2p://6162"}, false,
       {"emit auto-start-download", "get_window main"}},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<RecordingApp>();
    app->set_has_main(c.has_main);
    on_second_instance(app, c.args, "/somewhere");
    EXPECT_EQ(app->calls(), c.calls) << c.name;
    if (!c.calls.empty()) {
      ASSERT_EQ(app->emissions().size(), 1u);
      EXPECT_EQ(app->emissions()[0].payload, "\"" + c.args[1] + "\"") << c.name;
    }
  }
}

TEST(OnSecondInstance, SameLinkTwiceGivesTwoEvents) {
  auto app = std::make_shared<RecordingApp>();
  on_second_instance(app, {"orvik", "orvik-p2p://6162"}, "/");
  on_second_instance(app, {"orvik", "orvik-p2p://6162"}, "/");
  EXPECT_EQ(app->emissions().size(), 2u);
}

}  // namespace
}  // namespace orvik::app
