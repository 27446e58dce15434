// Host for bench/app/big_link.sh: the launcher's window with its context and
// command table, showing the page given on the command line, with
// big_link_marks.js injected after the shell's bridge script. It prints one
// line a moment, times in milliseconds since the epoch (the page's clock and
// this one are the same system clock):
//   page <name> <at> <chars>    a mark of the page (see big_link_marks.js)
//   host share_received <at>    generate_manifest_link reached the command table
//   host share_answered <at>    ... and has answered (the link is on its way)
//   host sync_received <at>     start_p2p_download reached the command table
// It runs no set-up step (no peer node, no log forwarder, no auto-start) and
// ends when its window is closed or it is killed.
// Usage: bench_big_link <page.html>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <rapidjson/document.h>

#include "app/commands.h"
#include "app/context_assembly.h"
#include "shell/application_builder.h"

namespace {

class PageFile final : public orvik::shell::AssetProvider {
 public:
  explicit PageFile(std::string html) : html_(std::move(html)) {}
  std::optional<orvik::shell::Asset> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    return orvik::shell::Asset{html_, "text/html"};
  }

 private:
  std::string html_;
};

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void host_line(const char* name) {
  std::printf("host %s %.3f\n", name, now_ms());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_big_link <page.html>\n");
    return 2;
  }
  const std::string page = read_file(argv[1]);
  if (page.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  orvik::shell::Context context = orvik::app::build_context(orvik::app::AssetTable::compiled_in());
  context.assets = std::make_unique<PageFile>(page);
  context.page_scripts.push_back(read_file(ORVIK_BENCH_MARKS_SCRIPT));

  orvik::shell::ApplicationBuilder builder;
  builder.invoke_handler([](orvik::shell::Invocation& inv) {
    if (inv.command() == "bench_mark") {
      rapidjson::Document doc;
      doc.Parse(inv.payload().json_text.c_str());
      std::printf("page %s %.3f %lld\n", doc["name"].GetString(), doc["at"].GetDouble(),
                  static_cast<long long>(doc["chars"].GetInt64()));
      std::fflush(stdout);
      inv.resolve("null");
      return true;
    }
    if (inv.command() == "generate_manifest_link") {
      host_line("share_received");
      const bool handled = orvik::app::dispatch_command(inv);
      host_line("share_answered");
      return handled;
    }
    if (inv.command() == "start_p2p_download") host_line("sync_received");
    return orvik::app::dispatch_command(inv);
  });
  const std::string error = builder.run(std::move(context), {argv, argv + argc});
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}
