// ApplicationBuilder: how a program starts a web-view application on GTK and
// WebKitGTK (the shell's three application types: this builder, the
// RunningApplication it makes inside run(), and the ApplicationHandle through
// which the program reaches that running application). The program adds
// plug-ins, a set-up hook and a command handler, then calls run() on the main
// thread, which builds the application (plug-ins first, before any window),
// creates the configured windows and runs the event loop; inside it, the
// set-up hook runs once the first window's page is in place (its first load
// committed), before the page can make any call. The application ends
// normally when its last window closes, when ApplicationHandle::exit() is
// called, or on SIGTERM or SIGINT: the event loop ends, the exit hooks run, and
// the process ends from inside run() (exit code 0, or exit()'s). run()
// returns only with a description of a failure.
#ifndef ORVIK_SHELL_APPLICATION_BUILDER_H_
#define ORVIK_SHELL_APPLICATION_BUILDER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/application_context.h"
#include "shell/application_handle.h"
#include "shell/invocation.h"

namespace orvik::shell {

// A part added to the application while it is built. build() runs on the main
// thread before any window exists; returning an exit code ends the process
// there with that code (a second start of a single-instance application).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::optional<int> build(const Context& context, const std::vector<std::string>& args,
                                   std::shared_ptr<ApplicationHandle> app) = 0;
};

// Gets every page call of a command that is not the shell's own and that the
// permission authority let through. Returns false when it does not know the
// command (the shell then answers "Command {} not found"); when it returns
// true it has answered the invocation or moved it to someone who will.
using CommandHandler = std::function<bool(Invocation&)>;
using SetupHook = std::function<void(std::shared_ptr<ApplicationHandle>)>;
// Work for the application's normal end: runs on the main thread after the
// event loop has ended, in the order the hooks were added, while background
// threads still run; the process exits right after the last one returns. Not
// run when a plug-in ends the process while the application is built.
using ExitHook = std::function<void()>;

class ApplicationBuilder {
 public:
  ApplicationBuilder();
  ~ApplicationBuilder();
  ApplicationBuilder& plugin(std::unique_ptr<Plugin> plugin);
  ApplicationBuilder& setup(SetupHook hook);
  ApplicationBuilder& invoke_handler(CommandHandler handler);
  ApplicationBuilder& on_exit(ExitHook hook);
  // `args` is the process's command line, program path first.
  std::string run(Context context, std::vector<std::string> args);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  std::vector<ExitHook> exit_hooks_;
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_APPLICATION_BUILDER_H_
