/*
 * Answers the launcher's own page commands by name. get_active_downloads reads the shared atomic
 * counter. generate_manifest_link reads "path" and answers at once with a link or an error text.
 * start_p2p_download moves the invocation into run_download, a coroutine spawned detached on the
 * shell run time; it reads "link" and "downloadDir", awaits share::start_p2p_download with a
 * progress emitter bound to the caller's application, then resolves or rejects. A false return
 * leaves an unknown name unanswered here.
 */
#include "app/commands.h"

#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "share/manifest_walk.h"
#include "share/synchronisation.h"
#include "shell/shell_runtime.h"

namespace orvik::app {

namespace {

// Sends a synchronisation's progress as "download-progress" through the
// calling window's application (to all targets); failures are ignored.
class WindowProgressEmitter final : public share::ProgressEmitter {
 public:
  // Shares ownership of the application handle, so the handle outlives the calling frame for as
  // long as the download holds the emitter.
  explicit WindowProgressEmitter(std::shared_ptr<shell::ApplicationHandle> app) : app_(std::move(app)) {}
  void emit_progress(const share::ProgressPayload& payload) override {
    // With a null handle, progress is silently dropped.
    if (app_) app_->emit("download-progress", payload.serialize());
  }

 private:
  std::shared_ptr<shell::ApplicationHandle> app_;
};

asio::awaitable<void> run_download(shell::Invocation invocation) {
  auto emitter = std::make_shared<WindowProgressEmitter>(invocation.app());
  // The link is read first, so a call missing both arguments is rejected with the link's error.
  // Either failure ends the task before any download starts.
  auto link = invocation.read_string("link");
  if (!link) {
    invocation.reject_text(link.error());
    co_return;
  }
  auto download_dir = invocation.read_string("downloadDir");
  if (!download_dir) {
    invocation.reject_text(download_dir.error());
    co_return;
  }
  auto result = co_await share::start_p2p_download(std::move(*link), std::move(*download_dir), emitter);
  if (result) {
    invocation.resolve_text(*result);
  } else {
    invocation.reject_text(result.error());
  }
}

}  // namespace

std::uint64_t get_active_downloads() { return share::ACTIVE_DOWNLOADS_COUNT.load(); }

bool dispatch_command(shell::Invocation& invocation) {
  const std::string& name = invocation.command();
  if (name == "get_active_downloads") {
    // The count goes out as decimal text, for example "3".
    invocation.resolve(std::to_string(get_active_downloads()));
    return true;
  }
  if (name == "generate_manifest_link") {
    auto path = invocation.read_string("path");
    if (!path) {
      invocation.reject_text(path.error());
      return true;
    }
    auto link = share::generate_manifest_link(*path);
    if (link) {
      invocation.resolve_text(*link);
    } else {
      invocation.reject_text(link.error());
    }
    return true;
  }
  if (name == "start_p2p_download") {
    // After the move the caller's invocation is spent. It still gets true, since run_download
    // answers later.
    asio::co_spawn(shell::shell_runtime(), run_download(std::move(invocation)), asio::detached);
    return true;
  }
  return false;
}

}  // namespace orvik::app
