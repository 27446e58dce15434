// Test program for the single-instance facility: claims `identifier` with the
// rest of its command line. The first instance prints "primary bus=<0|1>" and
// then one line per hand-over ("handover cwd=<dir> args=<a|b|...>") until
// SIGTERM or 60 s; a later one prints "handed-over" (or "unreachable" or
// "refused").
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string identifier = argv[1];
  std::vector<std::string> args;
  args.emplace_back(argv[0]);
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);

  orvik::shell::SingleInstance instance(nullptr);
  const auto claim = instance.claim(
      identifier, orvik::shell::hand_over_of_this_start(args), [](orvik::shell::HandOver h) {
        std::string joined;
        for (std::size_t i = 1; i < h.args.size(); ++i) joined += (i > 1 ? "|" : "") + h.args[i];
        std::printf("handover cwd=%s args=%s\n", h.cwd.c_str(), joined.c_str());
        std::fflush(stdout);
      });
  using Claim = orvik::shell::SingleInstance::Claim;
  if (claim == Claim::kHandedOver) {
    std::printf("handed-over\n");
    return 0;
  }
  if (claim == Claim::kUnreachable || claim == Claim::kRefused) {
    std::printf(claim == Claim::kRefused ? "refused\n" : "unreachable\n");
    return 3;
  }
  std::printf("primary bus=%d\n", instance.on_session_bus() ? 1 : 0);
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_timeout_add_seconds(60, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  return 0;
}
