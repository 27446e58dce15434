// calcular_sha256_arquivo: SHA-256 of a file's content as 64 lower-case hex
// digits, or the open or read error unchanged, streamed through one
// HASH_BUFFER_SIZE buffer per call. Holds no
// shared state: any number of calls may run at once on different threads; a
// call blocks its thread while it reads. The file is closed on every path.
#ifndef ORVIK_SHARE_FILE_DIGEST_H_
#define ORVIK_SHARE_FILE_DIGEST_H_

#include <cstddef>
#include <string>
#include <system_error>

#include "base/expected.h"

namespace orvik::share {

inline constexpr std::size_t HASH_BUFFER_SIZE = 65536;

base::expected<std::string, std::error_code> calcular_sha256_arquivo(const std::string& path);

// The same over an open descriptor, read from its current offset to its end;
// the descriptor stays open.
base::expected<std::string, std::error_code> sha256_of_descriptor(int fd);

}  // namespace orvik::share

#endif  // ORVIK_SHARE_FILE_DIGEST_H_
