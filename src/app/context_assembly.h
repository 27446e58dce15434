// Context assembly: build_context puts together the launcher's application
// context (shell::Context) for the shell: configuration, the compiled-in page,
// package information, the permission authority, the window icon and the
// shell's page script. Pure assembly of constant data; runs once, on the
// context thread at start-up.
#ifndef ORVIK_APP_CONTEXT_ASSEMBLY_H_
#define ORVIK_APP_CONTEXT_ASSEMBLY_H_

#include "app/asset_table.h"
#include "shell/application_context.h"

namespace orvik::app {

shell::PackageInfo package_info(const shell::ApplicationConfig& config);
shell::Context build_context(AssetTable assets);

}  // namespace orvik::app

#endif  // ORVIK_APP_CONTEXT_ASSEMBLY_H_
