#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup.h"

namespace orvik::app {
namespace {

TEST(InitialLink, TakesOnlyAShareLinkInFirstPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string link;
  };
  const Case cases[] = {
      {"no arguments", {"orvik"}, ""},
      {"empty argument list", {}, ""},
      {"prefix alone", {"orvik", "orvik-p2p://"}, "orvik-p2p://"},
      {"a link", {"orvik", "orvik-p2p://6162"}, "orvik-p2p://6162"},
      {"upper case prefix", {"orvik", "ORVIK-P2P://6162"}, ""},
      {"space before", {"orvik", " orvik-p2p://6162"}, ""},
      {"too short", {"orvik", "orvik-p2p:/"}, ""},
      {"link second", {"orvik", "--flag", "orvik-p2p://6162"}, ""},
      {"taken whole after a space", {"orvik", "orvik-p2p://ab cd"}, "orvik-p2p://ab cd"},
      {"taken whole with a second prefix", {"orvik", "orvik-p2p://orvik-p2p://"},
       "orvik-p2p://orvik-p2p://"},
      {"not valid hex still taken", {"orvik", "orvik-p2p://zz"}, "orvik-p2p://zz"},
  };
  for (const auto& c : cases) EXPECT_EQ(initial_link(c.args), c.link) << c.name;
}

TEST(ContextThread, RunsTheBodyOnAThreadWithTheAskedStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto error = run_on_thread_with_stack(CONTEXT_THREAD_STACK_SIZE, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  EXPECT_FALSE(error.has_value());
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, CONTEXT_THREAD_STACK_SIZE);
  EXPECT_EQ(CONTEXT_THREAD_STACK_SIZE, 8388608u);
}

TEST(ContextThread, ReportsAThreadThatCannotStart) {
  bool ran = false;
  // Far more stack than any address space can give.
  auto error = run_on_thread_with_stack(std::size_t(1) << 60, [&] { ran = true; });
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_FALSE(ran);
}

TEST(ContextThread, AFailingBodyIsReported) {
  EXPECT_THROW(run_on_thread_with_stack(CONTEXT_THREAD_STACK_SIZE,
                                        [] { throw std::runtime_error("broken"); }),
               std::runtime_error);
}

struct LauncherRun {
  int exit_code;
  std::string err;
};

LauncherRun run_launcher(const std::string& env) {
  const std::string cmd = "env -i PATH=/usr/bin:/bin " + env + " " + ORVIK_LAUNCHER +
                          " orvik-p2p://00 2>&1 >/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 256> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(StartupFailure, NoDisplayEndsWith101AndTheShellsReason) {
  char tmpl[] = "/tmp/orvik-startup-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const LauncherRun run = run_launcher(std::string("XDG_RUNTIME_DIR=") + tmpl +
                               " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.err, "Erro ao executar o instalador do Orvik Launcher: cannot open display: \n");
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

}  // namespace
}  // namespace orvik::app
