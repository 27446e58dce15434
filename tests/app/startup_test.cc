#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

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
  int exit_code;  // -1 when killed by a signal
  std::string err;
};

// Runs `command` (its standard output dropped) and takes its standard error.
LauncherRun run_command(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1 >/dev/null").c_str(), "r");
  std::string out;
  std::array<char, 256> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

LauncherRun run_launcher(const std::string& env) {
  return run_command("env -i PATH=/usr/bin:/bin " + env + " " + ORVIK_LAUNCHER + " orvik-p2p://00");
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

// The launcher started as a user of its own that may run at most `tasks`
// threads. RLIMIT_NPROC counts every thread of the user's processes, and root
// is exempt from it, hence a user id that nothing else runs under; the
// launcher is run from a copy that such a user may execute, with a runtime
// folder of that user's beside it (without one, its instance lock would go
// to /tmp/orvik-<user>). Everything is in one folder, removed at the end.
class LauncherUnderThreadLimit {
 public:
  LauncherUnderThreadLimit() : user_(2'000'000'000 + getpid() % 1'000'000) {
    char tmpl[] = "/tmp/orvik-nproc-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    folder_ = tmpl;
    namespace fs = std::filesystem;
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(ORVIK_LAUNCHER, folder_ / "orvik_launcher");
    const std::string runtime = runtime_folder().string();
    ready_ = mkdir(runtime.c_str(), 0700) == 0 && chown(runtime.c_str(), user_, user_) == 0;
  }
  ~LauncherUnderThreadLimit() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  bool ready() const { return ready_; }

  LauncherRun run(int tasks) const {
    const std::string user = std::to_string(user_);
    const std::string limit = std::to_string(tasks);
    return run_command("cd / && env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR=" + runtime_folder().string() +
                       " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent prlimit --nproc=" + limit + ":" + limit +
                       " setpriv --reuid=" + user + " --regid=" + user + " --clear-groups " +
                       (folder_ / "orvik_launcher").string() + " orvik-p2p://00");
  }

 private:
  std::filesystem::path runtime_folder() const { return folder_ / "run"; }

  uid_t user_;
  std::filesystem::path folder_;
  bool ready_ = false;
};

bool is_failure_line(const LauncherRun& run, const std::string& what) {
  const std::string prefix = what + ": ";
  return run.exit_code == 101 && run.err.rfind(prefix, 0) == 0 &&
         run.err.find(std::strerror(EAGAIN), prefix.size()) != std::string::npos &&
         run.err.find('\n') == run.err.size() - 1;
}

// The run time's threads (a worker per hardware thread and the node's network
// thread) start first, the context thread right after them: raising the limit
// one thread at a time, the run time fails while any of its threads cannot
// start, then the context thread alone, and one more lets the start-up reach
// the shell. Threads that libraries start as they load, before main, come
// first of all; with fewer allowed the process dies in them.
TEST(StartupFailure, ThreadsThatCannotStartEndWith101NamingTheRunTimeThenTheContextThread) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as a user of its own";
  const LauncherUnderThreadLimit launcher;
  ASSERT_TRUE(launcher.ready());
  const std::string runtime_failure = "Failed building the Runtime";
  const std::string thread_failure = "unable to create thread with 8MiB stack";

  int first_runtime_failure = 0;
  for (int tasks = 1; tasks <= 64 && first_runtime_failure == 0; ++tasks) {
    if (is_failure_line(launcher.run(tasks), runtime_failure)) first_runtime_failure = tasks;
  }
  ASSERT_NE(first_runtime_failure, 0) << "no thread limit made building the run time fail";
  const int runtime_threads = static_cast<int>(std::thread::hardware_concurrency()) + 1;
  const int context_thread_fails = first_runtime_failure + runtime_threads;

  for (int tasks = first_runtime_failure + 1; tasks < context_thread_fails; ++tasks) {
    const LauncherRun run = launcher.run(tasks);
    EXPECT_TRUE(is_failure_line(run, runtime_failure))
        << "thread " << tasks - first_runtime_failure + 1 << " of the run time cannot start: exit " << run.exit_code
        << ", " << run.err;
  }
  const LauncherRun context_thread = launcher.run(context_thread_fails);
  EXPECT_TRUE(is_failure_line(context_thread, thread_failure))
      << "the run time is built, the context thread cannot start: exit " << context_thread.exit_code << ", "
      << context_thread.err;
  // One more thread, and the start-up gets past the context to the shell.
  const LauncherRun shell = launcher.run(context_thread_fails + 1);
  EXPECT_EQ(shell.exit_code, 101);
  EXPECT_EQ(shell.err, "Erro ao executar o instalador do Orvik Launcher: cannot open display: \n");
}

}  // namespace
}  // namespace orvik::app
