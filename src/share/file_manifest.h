// FileManifest: one file of a share (its path on the sharing machine, its size
// and the SHA-256 of its content), and the manifest JSON (an array of them)
// with its compact writer and strict reader. Pure code, no shared state.
// Reader failures carry the JSON reader's description ("... at line L column C").
#ifndef ORVIK_SHARE_FILE_MANIFEST_H_
#define ORVIK_SHARE_FILE_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "json/record_reader.h"

namespace orvik::share {

struct FileManifest {
  std::string path;  // path bytes as the folder walk formed them
  std::uint64_t size = 0;
  std::string hash;  // 64 lower-case hex digits when we wrote it

  // The compact JSON object {"path":..,"size":..,"hash":..}; fails with
  // "path contains invalid UTF-8 characters" when the path is not UTF-8 text.
  base::expected<std::string, std::string> serialize() const;
  // Reads one record (object or array form) from `json`.
  static base::expected<FileManifest, json::ReadError> deserialize(std::string_view json);

  bool operator==(const FileManifest&) const = default;
};

// Reads one record from a JSON text that holds nothing else.
base::expected<FileManifest, json::ReadError> read_file_manifest(std::string_view json);

// Reads the manifest: one JSON array of records, possibly empty.
base::expected<std::vector<FileManifest>, json::ReadError> read_manifest(std::string_view json);

// Writes the manifest as a compact JSON array; fails like serialize().
base::expected<std::string, std::string> write_manifest(const std::vector<FileManifest>& manifest);

}  // namespace orvik::share

#endif  // ORVIK_SHARE_FILE_MANIFEST_H_
