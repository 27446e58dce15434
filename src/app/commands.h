// The launcher's command table: dispatch_command gets every page call the
// shell lets through and answers generate_manifest_link and
// get_active_downloads at once on the calling (main) thread, and runs each
// start_p2p_download as a detached task on the shell run time, which answers
// when the synchronisation ends. Any other name is left to the shell.
#ifndef ORVIK_APP_COMMANDS_H_
#define ORVIK_APP_COMMANDS_H_

#include <cstdint>

#include "shell/invocation.h"

namespace orvik::app {

bool dispatch_command(shell::Invocation& invocation);
std::uint64_t get_active_downloads();

}  // namespace orvik::app

#endif  // ORVIK_APP_COMMANDS_H_
