// The launcher's entry: builds the program run time (with the node's thread), then runs the start-up
// body on the main thread, which ends inside the window's event loop.
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/allocator_tuning.h"
#include "app/program_runtime.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  orvik::app::tune_allocator_for_block_traffic();
  std::optional<orvik::app::ProgramRuntime> program_runtime;
  try {
    program_runtime.emplace();
  } catch (const std::exception& e) {
    orvik::app::fail_startup("Failed building the Runtime", e.what());
  }
  orvik::app::app_main(program_runtime->io(), program_runtime->node_executor(),
                       std::vector<std::string>(argv, argv + argc));
  return 0;
}
