// error_of: what a value-or-error result says as a std::error_code (none when
// it holds a value), for tests that compare outcomes with a table's expected
// error.
#ifndef ORVIK_TESTS_SUPPORT_ERROR_OF_H_
#define ORVIK_TESTS_SUPPORT_ERROR_OF_H_

#include <system_error>

#include "base/expected.h"

namespace orvik {

template <typename T>
std::error_code error_of(const base::expected<T, std::error_code>& result) {
  return result ? std::error_code{} : result.error();
}

}  // namespace orvik

#endif  // ORVIK_TESTS_SUPPORT_ERROR_OF_H_
