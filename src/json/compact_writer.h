// Compact JSON writing for the program's records and for the texts the shell
// hands to the page: every record's serialize appends its keys and values
// through these, with no white space anywhere.
// Strings are written as UTF-8 with the standard short escapes (\" \\ \b \t \n
// \f \r), other control characters as \u00xx (lower-case hex), "/" and
// non-ASCII unchanged. Pure functions; any thread.
#ifndef ORVIK_JSON_COMPACT_WRITER_H_
#define ORVIK_JSON_COMPACT_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace orvik::json {

// Appends `text` as a JSON string. `text` should be valid UTF-8 (see
// is_valid_utf8); its bytes are copied unchanged apart from the escapes.
void append_string(std::string& out, std::string_view text);

// Appends any bytes as a JSON string, as append_string does, after replacing
// each byte that does not begin a well-formed UTF-8 sequence with U+FFFD (so
// a sequence cut short gives one U+FFFD for each of its bytes).
void append_repaired_string(std::string& out, std::string_view bytes);

// Appends the decimal digits of `value`.
void append_u64(std::string& out, std::uint64_t value);

// Appends the shortest decimal text that reads back as exactly `value`
// (33.333336f -> 33.333336, 100.0f -> 100); "null" when not finite.
void append_f32(std::string& out, float value);

// Appends "key": with the key escaped as a string.
void append_key(std::string& out, std::string_view key);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace orvik::json

#endif  // ORVIK_JSON_COMPACT_WRITER_H_
