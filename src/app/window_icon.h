// The window icon: a constant 32 x 32 RGBA image (8 bits a channel, rows top to
// bottom, every pixel opaque), held in static storage and lent to the shell.
#ifndef ORVIK_APP_WINDOW_ICON_H_
#define ORVIK_APP_WINDOW_ICON_H_

#include "shell/application_context.h"

namespace orvik::app {

shell::Icon window_icon();

}  // namespace orvik::app

#endif  // ORVIK_APP_WINDOW_ICON_H_
