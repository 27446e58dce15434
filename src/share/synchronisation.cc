/*
 * Runs a share-link synchronisation as an Asio coroutine. The link is parsed, and each manifest
 * record whose path lies below the shared root is copied into the download folder and checked
 * against its hash. Progress is reported after every record. ACTIVE_DOWNLOADS_COUNT counts runs
 * from a non-empty manifest to completion through an ActiveDownload guard. Warnings for copies
 * that fail verification go to the given stream, one line each.
 */
#include "share/synchronisation.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "json/display_text.h"
#include "share/path_text.h"
#include "share/share_link.h"
#include "share/verified_copy.h"

namespace orvik::share {

// A process-wide count of synchronisations that are in their copy loop; this file changes it only
// through ActiveDownload.
std::atomic<std::uint64_t> ACTIVE_DOWNLOADS_COUNT{0};

namespace {

// Holds one count in ACTIVE_DOWNLOADS_COUNT until released, or until the
// coroutine frame is destroyed should its run time stop mid-loop.
class ActiveDownload {
 public:
  ActiveDownload() { ACTIVE_DOWNLOADS_COUNT.fetch_add(1); }
  ~ActiveDownload() { release(); }
  ActiveDownload(const ActiveDownload&) = delete;
  ActiveDownload& operator=(const ActiveDownload&) = delete;
  // Repeatable: held_ ensures that a second release, or the destructor after an explicit release,
  // decrements nothing.
  void release() {
    if (held_) ACTIVE_DOWNLOADS_COUNT.fetch_sub(1);
    held_ = false;
  }

 private:
  bool held_ = true;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool source_exists(const std::string& path) {
  struct stat st{};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

void create_parent_folders(const std::string& destination) {
  const auto parent = parent_path(destination);
  // Nothing is created for a bare name or a text containing a NUL, and creation errors are ignored
  // here.
  if (!parent || parent->empty() || has_nul(*parent)) return;
  std::error_code ignored;
  std::filesystem::create_directories(*parent, ignored);
}

}  // namespace

std::string empty_manifest_error() { return "Nenhum arquivo para baixar."; }

std::string completion_text(std::int32_t verified, float records) {
  return "Sincronização Completa e Validada! " + std::to_string(verified) + "/" +
         json::float32_display_text(records) + " arquivos processados com sucesso.";
}

void write_corrupt_copy_warning(std::ostream& out, std::string_view destination) {
  // One write per line, so lines of concurrent synchronisations do not mix.
  const std::string line = "AVISO: Arquivo corrompido ou adulterado detectado e removido: " +
                           json::quoted_for_display(destination, /*escape_apostrophe=*/true) + "\n";
  out << line << std::flush;
}

asio::awaitable<base::expected<std::string, std::string>> start_p2p_download(
    std::string link, std::string download_dir, std::shared_ptr<ProgressEmitter> emitter,
    std::ostream& warnings) {
  auto parsed = parse_share_link(link);
  if (!parsed) co_return base::unexpected(std::move(parsed.error()));
  const std::string& root = parsed->root;
  const std::vector<FileManifest>& records = parsed->manifest;
  // It is computed before the empty check but used only when records is non-empty, so the progress
  // division never divides by zero.
  const float total = static_cast<float>(records.size());
  if (records.empty()) co_return base::unexpected(empty_manifest_error());

  // It is constructed after both early returns, so failed parses and empty manifests are never
  // counted.
  ActiveDownload counted;
  std::int32_t verified = 0;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const FileManifest& record = records[i];
    // Records outside the root, or whose remainder could leave the
    // destination, are skipped at once, without the pause.
    if (const auto relative = relative_below_root(record.path, root)) {
      const std::string destination = join_path(download_dir, *relative);
      create_parent_folders(destination);
      // The pause runs before each copy below the root. redirect_error swallows a failed or
      // cancelled wait, and the copy still goes ahead.
      timer.expires_after(PER_FILE_DELAY);
      std::error_code wait_error;  // a cancelled pause just ends early
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, wait_error));
      // A missing source skips the copy and counts nothing, but progress is still reported for the
      // record.
      if (source_exists(record.path)) {
        switch (copy_and_verify(record.path, destination, record.hash)) {
          case CopyOutcome::kVerified:
            ++verified;
            break;
          case CopyOutcome::kMismatch:
            write_corrupt_copy_warning(warnings, destination);
            break;
          case CopyOutcome::kUnverified:
          case CopyOutcome::kFailed:
            break;
        }
      }
    }
    ProgressPayload progress;
    // Example: the second of 3 records gives (2/3)*100 ≈ 66.67, and the last record always gives
    // exactly 100.
    progress.percentage = (static_cast<float>(i + 1) / total) * 100.0f;
    progress.current_file = file_name(record.path).value_or("");
    if (emitter) {
      try {
        emitter->emit_progress(progress);
      } catch (...) {
        // A failed emission changes nothing.
      }
    }
  }
  counted.release();
  co_return completion_text(verified, total);
}

}  // namespace orvik::share
