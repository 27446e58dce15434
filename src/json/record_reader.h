// Strict reader of every JSON record of the program (manifests, block messages),
// driven by a RecordSpec: object form (any key order, unknown keys skipped,
// duplicate and missing fields refused) or array form (values in field order).
// Pure code, any thread. Failures come back as a ReadError whose text is the
// refusal followed by " at line L column C".
#ifndef ORVIK_JSON_RECORD_READER_H_
#define ORVIK_JSON_RECORD_READER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"

namespace orvik::json {

enum class FieldKind {
  kString,     // a JSON string (escapes decoded, valid UTF-8)
  kU64,        // an integer 0..2^64-1 without sign, fraction or exponent
  kByteArray,  // an array of integers 0..255
};

struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  // What a refusal says was expected, e.g. "u64", "a string", "path string".
  std::string_view expecting;
};

struct RecordSpec {
  std::string_view name;  // "FileManifest": refusals say "struct FileManifest"
  std::span<const FieldSpec> fields;
};

using FieldValue = std::variant<std::string, std::uint64_t, std::vector<std::uint8_t>>;
// One value per field of the RecordSpec, in field order, of the field's kind.
using RecordValues = std::vector<FieldValue>;

struct ReadError {
  std::string message;  // e.g. "missing field `path`"
  std::size_t line = 0;
  std::size_t column = 0;
  // The full description: message + " at line L column C".
  std::string to_string() const;
};

// Reads one record that must make up the whole text (white space around it
// allowed); the error is the first fault met.
base::expected<RecordValues, ReadError> read_record(std::string_view text, const RecordSpec& spec);

// Reads a JSON array of records that must make up the whole text.
base::expected<std::vector<RecordValues>, ReadError> read_record_list(std::string_view text,
                                                                      const RecordSpec& spec);

}  // namespace orvik::json

#endif  // ORVIK_JSON_RECORD_READER_H_
