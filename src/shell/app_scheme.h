// The scheme and origin our own pages are served on ("orvik://localhost/"),
// from the context's assets. A page whose address opens with the origin is the
// application's own; anything else is foreign. Constants and a pure test.
#ifndef ORVIK_SHELL_APP_SCHEME_H_
#define ORVIK_SHELL_APP_SCHEME_H_

#include <glib.h>

namespace orvik::shell {

inline constexpr const char* kAppScheme = "orvik";
inline constexpr const char* kAppOrigin = "orvik://localhost/";
// The address pattern of every page of ours (WebKit's URL pattern syntax).
inline constexpr const char* kAppPagesPattern = "orvik://localhost/*";

inline bool is_app_uri(const char* uri) {
  return uri != nullptr && g_str_has_prefix(uri, kAppOrigin);
}

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_APP_SCHEME_H_
