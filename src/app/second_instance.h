// on_second_instance: what the running launcher does when a later start hands
// over its command line: with a share link as its first argument, emit
// "auto-start-download" with it, then un-minimise the window "main" and give
// it the focus with the later start's activation token; otherwise nothing.
// Called by the single-instance facility on the main thread.
#ifndef ORVIK_APP_SECOND_INSTANCE_H_
#define ORVIK_APP_SECOND_INSTANCE_H_

#include <memory>

#include "shell/application_handle.h"
#include "shell/hand_over.h"

namespace orvik::app {

void on_second_instance(std::shared_ptr<shell::ApplicationHandle> app, shell::HandOver hand_over);

}  // namespace orvik::app

#endif  // ORVIK_APP_SECOND_INSTANCE_H_
