// bridge_script: the shell's own page script, which defines the page's bridge
// object window.__ORVIK__ (invoke, event.listen, event.emit). Its source is
// ui/bridge.js, compiled in unchanged when the shell is built. The program puts
// it in the context's page scripts; the shell injects those at document start
// into the top frame of its own pages. Calls travel as JSON text over the
// "orvik" script message handler (bridge_message.h). Constant; any thread.
#ifndef ORVIK_SHELL_BRIDGE_SCRIPT_H_
#define ORVIK_SHELL_BRIDGE_SCRIPT_H_

#include <string>

namespace orvik::shell {

const std::string& bridge_script();

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_BRIDGE_SCRIPT_H_
