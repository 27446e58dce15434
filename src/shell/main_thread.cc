#include "shell/main_thread.h"

#include <glib.h>

namespace orvik::shell {

void post_to_main(std::function<void()> fn) {
  // g_idle_add attaches to the default context from any thread and wakes it;
  // g_main_context_invoke would run the function at once on its owner thread.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace orvik::shell
