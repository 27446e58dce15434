#include "shell/bridge_script.h"

#include <cstddef>

namespace orvik::shell {

namespace embedded {
// Generated from ui/bridge.js by cmake/embed_text.cmake (see CMakeLists.txt).
extern const char kBridgeJs[];
extern const std::size_t kBridgeJsSize;
}  // namespace embedded

const std::string& bridge_script() {
  static const std::string script(embedded::kBridgeJs, embedded::kBridgeJsSize);
  return script;
}

}  // namespace orvik::shell
