// read_manifest, read_file_manifest and parse_share_link on arbitrary bytes.
// Besides crashes it checks that a manifest read successfully is written back
// as JSON that reads as the same records, and that refusals carry a position.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/compact_writer.h"
#include "share/file_manifest.h"
#include "share/share_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using orvik::share::FileManifest;

  auto manifest = orvik::share::read_manifest(text);
  if (manifest.has_value()) {
    auto written = orvik::share::write_manifest(manifest.value());
    if (!written.has_value()) std::abort();  // read strings are always UTF-8
    auto again = orvik::share::read_manifest(written.value());
    if (!again.has_value() || again.value() != manifest.value()) std::abort();
  } else {
    const auto& e = manifest.error();
    if (e.message.empty() || e.line == 0 || e.column > size) std::abort();
  }

  auto record = orvik::share::read_file_manifest(text);
  if (record.has_value()) {
    auto written = record.value().serialize();
    if (!written.has_value()) std::abort();
    auto again = orvik::share::read_file_manifest(written.value());
    if (!again.has_value() || !(again.value() == record.value())) std::abort();
  }

  // The same bytes as a link, and as the hex payload of one.
  auto link = orvik::share::parse_share_link(text);
  if (!link.has_value() && link.error().empty()) std::abort();
  auto encoded = orvik::share::parse_share_link(orvik::share::encode_share_link("root", text));
  // Valid UTF-8 without the separator reaches the manifest reader unchanged.
  const bool unchanged = orvik::json::is_valid_utf8(text) && text.find("|||") == std::string_view::npos;
  if (unchanged && encoded.has_value() != manifest.has_value()) std::abort();
  return 0;
}
