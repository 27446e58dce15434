/*
 * Converts FileManifest records to and from compact JSON. Writing first checks that each path is
 * valid UTF-8, then appends the three keys in a fixed order through the JSON writer. Reading hands
 * the text and a three-field spec to the JSON record reader. The values come back by position and
 * are moved into a FileManifest.
 */
#include "share/file_manifest.h"

#include <utility>

#include "json/compact_writer.h"

namespace orvik::share {
namespace {

constexpr json::FieldSpec kFields[] = {
    {"path", json::FieldKind::kString, "path string"},
    {"size", json::FieldKind::kU64, "u64"},
    {"hash", json::FieldKind::kString, "a string"},
};
constexpr json::RecordSpec kFileManifestSpec{"FileManifest", kFields};

// Values are taken by position in kFields order (path, size, hash), so reordering kFields means
// changing these indexes as well.
FileManifest from_values(json::RecordValues& v) {
  FileManifest m;
  m.path = std::move(std::get<std::string>(v[0]));
  m.size = std::get<std::uint64_t>(v[1]);
  m.hash = std::move(std::get<std::string>(v[2]));
  return m;
}

constexpr const char* kInvalidPath = "path contains invalid UTF-8 characters";

void append_record(std::string& out, const FileManifest& m) {
  out.push_back('{');
  json::append_key(out, "path");
  json::append_string(out, m.path);
  out.push_back(',');
  json::append_key(out, "size");
  json::append_u64(out, m.size);
  out.push_back(',');
  json::append_key(out, "hash");
  json::append_string(out, m.hash);
  out.push_back('}');
}

}  // namespace

base::expected<std::string, std::string> FileManifest::serialize() const {
  // The path is checked before anything is written, so a failure never returns partial JSON.
  if (!json::is_valid_utf8(path)) return base::unexpected(std::string(kInvalidPath));
  std::string out;
  append_record(out, *this);
  return out;
}

base::expected<FileManifest, json::ReadError> FileManifest::deserialize(std::string_view json) {
  return read_file_manifest(json);
}

base::expected<FileManifest, json::ReadError> read_file_manifest(std::string_view json) {
  auto r = json::read_record(json, kFileManifestSpec);
  if (!r) return base::unexpected(std::move(r.error()));
  return from_values(r.value());
}

base::expected<std::vector<FileManifest>, json::ReadError> read_manifest(std::string_view json) {
  auto r = json::read_record_list(json, kFileManifestSpec);
  if (!r) return base::unexpected(std::move(r.error()));
  std::vector<FileManifest> out;
  out.reserve(r.value().size());
  for (auto& values : r.value()) out.push_back(from_values(values));
  return out;
}

base::expected<std::string, std::string> write_manifest(const std::vector<FileManifest>& manifest) {
  std::string out = "[";
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    // One path that is not UTF-8 fails the whole manifest, and the array built so far is dropped.
    if (!json::is_valid_utf8(manifest[i].path)) return base::unexpected(std::string(kInvalidPath));
    // A comma goes before every record but the first, and an empty manifest gives "[]".
    if (i > 0) out.push_back(',');
    append_record(out, manifest[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace orvik::share
