/*
 * Derives the start-up link from the arguments and builds the shell context on a thread with a
 * large stack. It then registers the instance hook, set-up step, command handler and exit hook
 * before running the shell. Every start-up failure goes through fail_startup, which exits with
 * code 101.
 */
#include "app/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "app/context_assembly.h"
#include "app/second_instance.h"
#include "app/setup.h"
#include "share/share_link.h"
#include "share/temporary_copies.h"
#include "shell/application_builder.h"
#include "shell/single_instance.h"

namespace orvik::app {

namespace {

// Shared by the starting thread and the new one. body points at the caller's function, which must
// outlive the join. failed carries a thrown exception's outcome back to the caller.
struct ThreadBody {
  const std::function<void()>* body;
  bool failed = false;
};

void* thread_trampoline(void* arg) {
  auto* job = static_cast<ThreadBody*>(arg);
  pthread_setname_np(pthread_self(), "orvik-context");
  try {
    (*job->body)();
  } catch (...) {
    // An exception escaping the thread entry would terminate the process, so only the flag is set.
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

bool is_share_link_argument(std::string_view arg) {
  using share::SHARE_LINK_PREFIX;
  return arg.size() >= SHARE_LINK_PREFIX.size() &&
         arg.substr(0, SHARE_LINK_PREFIX.size()) == SHARE_LINK_PREFIX;
}

std::string initial_link(const std::vector<std::string>& args) {
  if (args.size() >= 2 && is_share_link_argument(args[1])) return args[1];
  return {};
}

std::optional<std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                    const std::function<void()>& body) {
  pthread_attr_t attr;
  // On this path the message is the bare error text, while a failure further on also gets the
  // code.
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::strerror(rc);
  ThreadBody job{&body};
  // If the stack size is refused, the create step is skipped and the same error report is used.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_trampoline, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")";
  pthread_join(thread, nullptr);
  if (job.failed) throw std::runtime_error("thread body failed");
  return std::nullopt;
}

void fail_startup(std::string_view what, std::string_view why) {
  std::string line(what);
  if (!why.empty()) line += ": " + std::string(why);
  line += "\n";
  // stdout is flushed first because _exit skips stdio flushing and exit handlers.
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  _exit(kStartupFailureExitCode);
}

shell::Context build_context_on_thread(AssetTable assets) {
  std::optional<shell::Context> context;
  // Captures by reference, which is fine because context and assets live in this frame and the
  // thread is joined before it ends.
  const std::function<void()> body = [&] { context = build_context(std::move(assets)); };
  std::optional<std::string> start_error;
  bool failed = false;
  try {
    start_error = run_on_thread_with_stack(CONTEXT_THREAD_STACK_SIZE, body);
  } catch (...) {
    failed = true;
  }
  // A thread that never started is reported before a body failure; both calls exit.
  if (start_error) fail_startup("unable to create thread with 8MiB stack", *start_error);
  if (failed || !context) fail_startup("the generated context failed during its creation", "");
  return std::move(*context);
}

void app_main(asio::io_context& program_runtime, asio::any_io_executor node_executor, std::vector<std::string> args) {
  std::string link = initial_link(args);

  shell::ApplicationBuilder builder;
  builder.plugin(std::make_unique<shell::SingleInstance>(on_second_instance));
  // The executor is copied and the link is moved into the closure, but program_runtime is held by
  // reference, so it must outlive the shell.
  builder.setup([&program_runtime, node_executor,
                 link = std::move(link)](std::shared_ptr<shell::ApplicationHandle> app) {
    setup_app(std::move(app), program_runtime, node_executor, link);
  });
  builder.invoke_handler(dispatch_command);
  // Copies still in flight when the program ends leave no temporary file.
  builder.on_exit([] { share::temporary_copies_in_flight().remove_all_and_refuse(); });

  AssetTable assets = AssetTable::compiled_in();
  shell::Context context = build_context_on_thread(std::move(assets));

  const std::string error = builder.run(std::move(context), std::move(args));
  // Whatever run returns, the process ends here with code 101 and run's text as the reason.
  fail_startup("Erro ao executar o instalador do Orvik Launcher", error);
}

}  // namespace orvik::app
