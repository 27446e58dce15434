// Running the synchronisation task in tests: a progress recorder, one run's
// outcome, and the links, records and texts the tests compare against. A
// SyncRun must outlive the io_context it was spawned on; its recorder may be
// called from any of that context's threads.
#ifndef ORVIK_TESTS_SHARE_SYNC_FIXTURE_H_
#define ORVIK_TESTS_SHARE_SYNC_FIXTURE_H_

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "share/file_manifest.h"
#include "share/share_link.h"
#include "share/synchronisation.h"
#include "share_fixture.h"

namespace orvik::share::testing {

// Records every event with the download counter's value at that moment. Calls
// for one synchronisation come one at a time, possibly from different threads;
// read the records once the run has finished.
class RecordingEmitter : public ProgressEmitter {
 public:
  void emit_progress(const ProgressPayload& payload) override {
    std::lock_guard lock(mutex_);
    events.push_back(payload);
    counter_seen.push_back(ACTIVE_DOWNLOADS_COUNT.load());
  }
  // The events as the page receives them, in order.
  std::vector<std::string> serialized() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.serialize());
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.current_file);
    return out;
  }
  std::vector<ProgressPayload> events;
  std::vector<std::uint64_t> counter_seen;

 private:
  std::mutex mutex_;
};

struct SyncRun {
  std::atomic<bool> finished{false};
  base::expected<std::string, std::string> result;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::ostringstream warnings;
};

// Starts a synchronisation on `ctx`; it runs when the context runs. A run that
// ends with an exception is never marked finished.
inline void spawn(asio::io_context& ctx, SyncRun& run, const std::string& link, const std::string& dest) {
  asio::co_spawn(ctx, start_p2p_download(link, dest, run.emitter, run.warnings),
                 [&run](std::exception_ptr error, base::expected<std::string, std::string> r) {
                   ASSERT_FALSE(error);
                   run.result = std::move(r);
                   run.finished = true;
                 });
}

// Runs a synchronisation to its end on the calling thread.
inline void run_to_end(SyncRun& run, const std::string& link, const std::string& dest) {
  asio::io_context ctx;
  spawn(ctx, run, link, dest);
  ctx.run();
  ASSERT_TRUE(run.finished);
}

inline std::string link_of(const std::string& root, const std::vector<FileManifest>& records) {
  return encode_share_link(root, write_manifest(records).value());
}

// A record for a fixture file, with the digest of its content.
inline FileManifest record_for(const std::string& path) {
  const std::string content = read_whole_file(path);
  return {path, content.size(), sha256_hex(content)};
}

inline std::string done(int verified, int records) {
  return "Sincronização Completa e Validada! " + std::to_string(verified) + "/" + std::to_string(records) +
         " arquivos processados com sucesso.";
}

inline std::string warning_for(const std::string& destination) {
  return "AVISO: Arquivo corrompido ou adulterado detectado e removido: \"" + destination + "\"\n";
}

}  // namespace orvik::share::testing

#endif  // ORVIK_TESTS_SHARE_SYNC_FIXTURE_H_
