// on_second_instance: what the running launcher does when a later start hands
// over its command line: with a share link as its first argument, emit
// "auto-start-download" with it, then un-minimise and focus the window "main";
// otherwise nothing. Called by the single-instance facility on the main thread.
#ifndef ORVIK_APP_SECOND_INSTANCE_H_
#define ORVIK_APP_SECOND_INSTANCE_H_

#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace orvik::app {

void on_second_instance(std::shared_ptr<shell::AppHandle> app, std::vector<std::string> args,
                        std::string cwd);

}  // namespace orvik::app

#endif  // ORVIK_APP_SECOND_INSTANCE_H_
