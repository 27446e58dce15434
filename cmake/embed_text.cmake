# Build step, run as `cmake -DINPUT=<file> -DOUTPUT=<file.cc> -DNAMESPACE=<ns>
# -DSYMBOL=<Name> -P embed_text.cmake`: writes a C++ source that defines the
# bytes of INPUT, unchanged, as `const char k<Name>[]` (with a closing NUL that
# is not counted) and their count as `const std::size_t k<Name>Size`.
foreach(var INPUT OUTPUT NAMESPACE SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_text.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Sixteen bytes a line, each as the character literal '\xNN'.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPEAT "'\\\\x[0-9a-f][0-9a-f]'," 16 line_of_bytes)
string(REGEX REPLACE "(${line_of_bytes})" "\\1\n   " bytes "${bytes}")

file(WRITE "${OUTPUT}"
"// Generated at build time from ${INPUT}; do not edit.
#include <cstddef>

namespace ${NAMESPACE} {

extern const char k${SYMBOL}[];
extern const std::size_t k${SYMBOL}Size;

const char k${SYMBOL}[] = {
   ${bytes}'\\0'};
const std::size_t k${SYMBOL}Size = ${size};

}  // namespace ${NAMESPACE}
")
