// read_manifest and read_file_manifest on arbitrary bytes. Besides crashes it
// checks that a manifest read successfully is written back as JSON that reads
// as the same records, and that every refusal carries its position.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "share/file_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using orvik::share::FileManifest;

  auto manifest = orvik::share::read_manifest(text);
  if (manifest.ok()) {
    auto written = orvik::share::write_manifest(manifest.value());
    if (!written.ok()) std::abort();  // read strings are always UTF-8
    auto again = orvik::share::read_manifest(written.value());
    if (!again.ok() || again.value() != manifest.value()) std::abort();
  } else {
    const auto& e = manifest.error();
    if (e.message.empty() || e.line == 0 || e.column > size) std::abort();
  }

  auto record = orvik::share::read_file_manifest(text);
  if (record.ok()) {
    auto written = record.value().serialize();
    if (!written.ok()) std::abort();
    auto again = orvik::share::read_file_manifest(written.value());
    if (!again.ok() || !(again.value() == record.value())) std::abort();
  }
  return 0;
}
