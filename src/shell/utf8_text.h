// valid_utf8: a copy of a byte string in which every byte sequence that is not
// well-formed UTF-8 is replaced by U+FFFD, so it can cross into the page as
// text. Pure function, any thread.
#ifndef ORVIK_SHELL_UTF8_TEXT_H_
#define ORVIK_SHELL_UTF8_TEXT_H_

#include <string>
#include <string_view>

namespace orvik::shell {

std::string valid_utf8(std::string_view bytes);

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_UTF8_TEXT_H_
