// build_allow_list: the page's resolved allow-list of the shell's built-in
// commands: every command of the core plug-ins' default sets, granted to the
// window "main" for our own (local) page only. Constant data, built fresh on
// each call; called once by build_context.
#ifndef ORVIK_APP_ALLOW_LIST_H_
#define ORVIK_APP_ALLOW_LIST_H_

#include "shell/permissions.h"

namespace orvik::app {

shell::CommandAllowList build_allow_list();

}  // namespace orvik::app

#endif  // ORVIK_APP_ALLOW_LIST_H_
