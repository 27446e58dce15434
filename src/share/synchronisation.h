// start_p2p_download: the synchronisation behind the page's synchronise
// button. An Asio coroutine: it reads the share link, then for each manifest
// record (in order) pauses PER_FILE_DELAY on a timer of its own executor,
// copies the file from the record's path into the destination folder, checks
// its digest, and reports one ProgressPayload through the emitter. The file
// work blocks the executor's thread while it lasts. While the copy loop runs
// the synchronisation is counted in ACTIVE_DOWNLOADS_COUNT.
// The caller keeps `warnings` alive until the coroutine ends; the emitter is
// shared with it. Result: the completion text or the error text.
#ifndef ORVIK_SHARE_SYNCHRONISATION_H_
#define ORVIK_SHARE_SYNCHRONISATION_H_

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "share/progress.h"
#include "share/result.h"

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

asio::awaitable<Result<std::string>> start_p2p_download(std::string link, std::string download_dir,
                                                        std::shared_ptr<ProgressEmitter> emitter,
                                                        std::ostream& warnings = std::cout);

}  // namespace orvik::share

#endif  // ORVIK_SHARE_SYNCHRONISATION_H_
