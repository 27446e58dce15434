// The version of this shell, answered to the page by the app plug-in's
// version query ("plugin:app|ui_shell_version"). Not the program's version,
// which the program gives in its package information.
#ifndef ORVIK_SHELL_SHELL_VERSION_H_
#define ORVIK_SHELL_SHELL_VERSION_H_

#include <string_view>

namespace orvik::shell {

inline constexpr std::string_view kShellVersion = "0.1.0";

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_SHELL_VERSION_H_
