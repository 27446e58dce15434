#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "shell/bridge_script.h"

namespace orvik::shell {
namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The script the shell hands out is ui/bridge.js as it stood when the shell
// was built, byte for byte: an edit of the file reaches the program.
TEST(BridgeScript, IsTheFileUnderUiByteForByte) {
  const std::string file = read_file(ORVIK_BRIDGE_SCRIPT_SOURCE);
  ASSERT_FALSE(file.empty()) << ORVIK_BRIDGE_SCRIPT_SOURCE;
  EXPECT_EQ(bridge_script(), file);
  EXPECT_EQ(bridge_script().size(), file.size()) << "no byte added or lost at either end";
}

}  // namespace
}  // namespace orvik::shell
