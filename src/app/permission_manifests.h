// core_permission_manifests: the shell's permission data for its built-in
// commands (one manifest per core plug-in plus the umbrella "core"), built
// fresh on each call from constant tables. Called once by build_context.
#ifndef ORVIK_APP_PERMISSION_MANIFESTS_H_
#define ORVIK_APP_PERMISSION_MANIFESTS_H_

#include "shell/permissions.h"

namespace orvik::app {

shell::PermissionManifests core_permission_manifests();

}  // namespace orvik::app

#endif  // ORVIK_APP_PERMISSION_MANIFESTS_H_
