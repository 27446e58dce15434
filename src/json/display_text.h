// Texts that show values to people, in the record reader's refusals and in the
// synchronisation's lines (the warning line's quoted path, the completion
// text's file count): a string between double quotes with escapes, and floats
// in plain decimal notation. Pure functions; any thread.
#ifndef ORVIK_JSON_DISPLAY_TEXT_H_
#define ORVIK_JSON_DISPLAY_TEXT_H_

#include <string>
#include <string_view>

namespace orvik::json {

// "text" with backslash, double quote (and apostrophe when asked) preceded by a
// backslash; \t \r \n \0 as such, other control characters as \u{hex};
// bytes that are not UTF-8 as \xHH. Everything else unchanged.
std::string quoted_for_display(std::string_view text, bool escape_apostrophe = false);

// A 64-bit float as plain decimal with at least one fractional digit:
// 1.5 -> "1.5", 100 -> "100.0", 1e20 -> "100000000000000000000.0",
// -0 -> "-0.0": the shortest digits that read back as the value, never an
// exponent. Not finite: "inf", "-inf", "NaN".
std::string float64_display_text(double value);

// A 32-bit float as plain decimal for people: the shortest digits that read
// back as the value, zeros up to the decimal point, no exponent, and no
// fractional part for a whole number (3.0f -> "3", 16777217 -> "16777216",
// 123456789 -> "123456790", 0.25f -> "0.25").
std::string float32_display_text(float value);

}  // namespace orvik::json

#endif  // ORVIK_JSON_DISPLAY_TEXT_H_
