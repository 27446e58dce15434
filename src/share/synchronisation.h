// start_p2p_download: the synchronisation behind the synchronise button, an
// Asio coroutine run by the command table. Per manifest record: a PER_FILE_DELAY
// pause on its executor's timer, a blocking copy and digest check, one
// ProgressPayload to the emitter; counted in ACTIVE_DOWNLOADS_COUNT meanwhile.
// `warnings` must outlive the coroutine. Result: the completion text, or the
// error text.
#ifndef ORVIK_SHARE_SYNCHRONISATION_H_
#define ORVIK_SHARE_SYNCHRONISATION_H_

// Standard headers before Asio's: Asio chooses how it allocates coroutine
// frames from what the standard library has declared by then, and every file
// of the program must make the same choice.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/expected.h"
#include "share/progress.h"

namespace orvik::share {

inline constexpr std::chrono::milliseconds PER_FILE_DELAY{80};

// Synchronisations inside their copy loop, process-wide.
extern std::atomic<std::uint64_t> ACTIVE_DOWNLOADS_COUNT;

// "Nenhum arquivo para baixar."
std::string empty_manifest_error();

// "Sincronização Completa e Validada! {verified}/{records} arquivos processados
// com sucesso.", the record count printed from its 32-bit float.
std::string completion_text(std::int32_t verified, float records);

// The line written to `out` when a copy's digest does not match: the warning
// text and the destination path quoted with escapes.
void write_corrupt_copy_warning(std::ostream& out, std::string_view destination);

asio::awaitable<base::expected<std::string, std::string>> start_p2p_download(
    std::string link, std::string download_dir, std::shared_ptr<ProgressEmitter> emitter,
    std::ostream& warnings = std::cout);

}  // namespace orvik::share

#endif  // ORVIK_SHARE_SYNCHRONISATION_H_
