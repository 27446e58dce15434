// Runs one share-layer operation and prints how long it took (seconds) and
// the process's peak resident memory, for bench/share/run.sh:
//   bench_share link <folder> <link-file>   write the folder's share link
//   bench_share hash <file>                 digest one file
//   bench_share sync <link-file> <dest>     synchronise a link into dest
//   bench_share parse <link-file>           read a link (checks, hex, manifest)
// Output: one line "seconds=<s> peak_rss_kib=<n> <what>".
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "share/file_digest.h"
#include "share/manifest_walk.h"
#include "share/share_link.h"
#include "share/synchronisation.h"

namespace {

// ru_maxrss is the peak of the whole process so far, reported in kilobytes on Linux.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Always returns 0, so each mode can return it directly as the exit status.
int report(std::chrono::steady_clock::duration elapsed, const std::string& what) {
  std::printf("seconds=%.6f peak_rss_kib=%ld %s\n", std::chrono::duration<double>(elapsed).count(), peak_rss_kib(),
              what.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvik::share;
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto start = std::chrono::steady_clock::now();
  // Link timing starts before any work. The extra argument count check means a wrong count falls
  // through to usage.
  if (mode == "link" && argc == 4) {
    auto link = generate_manifest_link(argv[2]);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!link.has_value()) {
      std::fprintf(stderr, "%s\n", link.error().c_str());
      return 1;
    }
    // elapsed was taken before this, so writing the file is not timed.
    std::ofstream(argv[3], std::ios::binary) << link.value();
    return report(elapsed, "link_bytes=" + std::to_string(link.value().size()));
  }
  if (mode == "hash" && argc == 3) {
    auto digest = calcular_sha256_arquivo(argv[2]);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A failed digest exits with 1 and prints no message.
    if (!digest) return 1;
    return report(elapsed, "digest=" + *digest);
  }
  if (mode == "sync" && argc == 4) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string link((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Progress events are dropped, so the run spends no time reporting them.
    class NoEmitter : public ProgressEmitter {
      void emit_progress(const ProgressPayload&) override {}
    };
    asio::io_context ctx;
    // Filled in by the completion handler once the download coroutine finishes.
    orvik::base::expected<std::string, std::string> result;
    // Reading the link file happens before this clock starts, so only the download is timed.
    const auto sync_start = std::chrono::steady_clock::now();
    asio::co_spawn(ctx, start_p2p_download(link, argv[3], std::make_shared<NoEmitter>()),
                   [&](std::exception_ptr, orvik::base::expected<std::string, std::string> r) {
                     result = std::move(r);
                   });
    // run() returns when the download and all the work it queued are done.
    ctx.run();
    const auto elapsed = std::chrono::steady_clock::now() - sync_start;
    if (!result.has_value()) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    return report(elapsed, "\"" + result.value() + "\"");
  }
  if (mode == "parse" && argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string link((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto parse_start = std::chrono::steady_clock::now();
    // Only parsing is timed, not reading the file.
    auto contents = parse_share_link(link);
    const auto elapsed = std::chrono::steady_clock::now() - parse_start;
    if (!contents.has_value()) {
      std::fprintf(stderr, "%s\n", contents.error().c_str());
      return 1;
    }
    return report(elapsed, "records=" + std::to_string(contents.value().manifest.size()));
  }
  std::fprintf(stderr,
               "usage: bench_share link <folder> <link-file> | hash <file> | sync <link-file> <dest> | "
               "parse <link-file>\n");
  // Status 2 covers an unknown mode and a wrong argument count alike.
  return 2;
}
