// post_to_main: runs a function on the thread that runs the default GLib main
// context (the GTK main thread). Callable from any thread; the function runs
// later, never inside the call.
#ifndef ORVIK_SHELL_MAIN_THREAD_H_
#define ORVIK_SHELL_MAIN_THREAD_H_

#include <functional>

namespace orvik::shell {

void post_to_main(std::function<void()> fn);

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_MAIN_THREAD_H_
