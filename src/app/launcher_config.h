// LauncherConfig: the launcher's one configuration (identity, the window
// "main", page security, the share-link scheme, build and installer settings),
// compiled in. What the GTK shell does not apply (the window's shadow and zoom
// keys, page security, the plug-in, build and installer sections, ...) is kept
// under `recorded`. launcher_config() builds it fresh; called by build_context.
#ifndef ORVIK_APP_LAUNCHER_CONFIG_H_
#define ORVIK_APP_LAUNCHER_CONFIG_H_

#include <string_view>

#include "shell/application_config.h"

namespace orvik::app {

using LauncherConfig = shell::ApplicationConfig;

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

LauncherConfig launcher_config();

}  // namespace orvik::app

#endif  // ORVIK_APP_LAUNCHER_CONFIG_H_
