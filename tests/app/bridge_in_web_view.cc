// The bridge end to end in a real web view: the launcher's context and command
// table with a test page (bridge_test_page.html) that calls the commands, the
// shell's built-ins and the raw message handler, and reports each outcome
// through this program's own test-only commands. Exits 0 when every outcome
// matches the table below. Run under Xvfb (see CMakeLists.txt).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <glib.h>
#include <rapidjson/document.h>

#include "app/commands.h"
#include "app/context_assembly.h"
#include "share/manifest_walk.h"
#include "share/synchronisation.h"
#include "shell/application_builder.h"

namespace {

using orvik::shell::json_string;

// Serves the given HTML at "/index.html" and nothing else. main puts it in place of the
// compiled-in assets, so the window loads the test page.
class TestPage final : public orvik::shell::AssetProvider {
 public:
  explicit TestPage(std::string html) : html_(std::move(html)) {}
  std::optional<orvik::shell::Asset> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    return orvik::shell::Asset{html_, "text/html"};
  }

 private:
  std::string html_;
};

// One outcome as the page reports it. value is compared as exact text, so spacing and key order in
// the JSON matter.
struct Expected {
  bool ok;
  std::string value;  // JSON text
};

// Drops every progress report. start_p2p_download needs an emitter, but this test checks only its
// final answer.
class NoProgress final : public orvik::share::ProgressEmitter {
 public:
  void emit_progress(const orvik::share::ProgressPayload&) override {}
};

// Runs the download of the link "nope" to the end on its own io_context and returns its value or
// its error text. The expected answer for the page's bad-link download is therefore whatever the
// function itself gives, not a fixed string.
std::string share_answer_for_bad_link(const std::string& out) {
  asio::io_context io;
  auto future = asio::co_spawn(
      io, orvik::share::start_p2p_download("nope", out, std::make_shared<NoProgress>()),
      asio::use_future);
  // run returns once the coroutine is finished, so the future is already ready here.
  io.run();
  auto result = future.get();
  return result ? result.value() : result.error();
}

// The start that every argument error shares. For example, key "path" and command
// "generate_manifest_link" give "invalid args `path` for command `generate_manifest_link`: ".
std::string prefix(const std::string& key, const std::string& cmd) {
  return "invalid args `" + key + "` for command `" + cmd + "`: ";
}

// Keyed by the name the page reports. The share cases call the same functions on the same folder,
// so "share a folder" expects a resolve only if making the link works here.
std::map<std::string, Expected> expected_outcomes(const std::string& folder) {
  const auto link = orvik::share::generate_manifest_link(folder);
  const auto missing = orvik::share::generate_manifest_link(folder + "/nope");
  const std::string bad_link = share_answer_for_bad_link(folder + "/out");
  return {
      {"count", {true, "0"}},
      {"count with arguments", {true, "0"}},
      {"unknown command", {false, json_string("Command no_such_command not found")}},
      {"name in other case", {false, json_string("Command Get_active_downloads not found")}},
      {"name with a space", {false, json_string("Command  get_active_downloads not found")}},
      {"path is a number",
       {false, json_string(prefix("path", "generate_manifest_link") +
                           "invalid type: integer `5`, expected a string")}},
      {"path missing",
       {false, json_string(prefix("path", "generate_manifest_link") +
                           "command generate_manifest_link missing required key path")}},
      {"path as bytes",
       {false, json_string(prefix("path", "generate_manifest_link") +
                           "command generate_manifest_link expected a value for key path but "
                           "the IPC call used a bytes payload")}},
      {"share a folder", {link.has_value(), json_string(link.has_value() ? link.value() : link.error())}},
      {"share a missing folder", {false, json_string(missing.error())}},
      {"download without folder",
       {false, json_string(prefix("downloadDir", "start_p2p_download") +
                           "command start_p2p_download missing required key downloadDir")}},
      {"download with a number link",
       {false, json_string(prefix("link", "start_p2p_download") +
                           "invalid type: integer `1`, expected a string")}},
      {"download a bad link", {false, json_string(bad_link)}},
      {"window close", {false, json_string("Command plugin:window|close not allowed by ACL")}},
      {"webview print", {false, json_string("Command plugin:webview|print not allowed by ACL")}},
      {"tray granted but absent", {false, json_string("plugin tray not found")}},
      {"app name", {true, json_string("OrvikLauncher")}},
      {"app version", {true, json_string("0.1.0")}},
      {"app identifier", {true, json_string("com.orvik.launcher")}},
      {"shell version", {true, json_string("0.1.0")}},
      {"app query the shell does not carry",
       {false, json_string("Command plugin:app|bundle_type not found")}},
      {"granted plugin the shell does not carry", {false, json_string("plugin window not found")}},
      {"listen without a handler id",
       {false, json_string(prefix("handler", "plugin:event|listen") +
                           "command plugin:event|listen missing required key handler")}},
      {"listen with a text handler id",
       {false, json_string(prefix("handler", "plugin:event|listen") +
                           "invalid type, expected an integer")}},
      {"unlisten without an event",
       {false, json_string(prefix("event", "plugin:event|unlisten") +
                           "command plugin:event|unlisten missing required key event")}},
      {"emit with a number event",
       {false, json_string(prefix("event", "plugin:event|emit") + "invalid type, expected a string")}},
      {"emit with bytes",
       {false, json_string(prefix("event", "plugin:event|emit") +
                           "command plugin:event|emit expected a value for key event but the IPC "
                           "call used a bytes payload")}},
      {"emit_to without a target",
       {false, json_string(prefix("target", "plugin:event|emit_to") +
                           "command plugin:event|emit_to missing required key target")}},
      {"emit_to with a number target",
       {false, json_string(prefix("target", "plugin:event|emit_to") +
                           "invalid type, expected a label")}},
      {"emit_to checks the target before the event",
       {false, json_string(prefix("target", "plugin:event|emit_to") +
                           "invalid type, expected a label")}},
      {"emit_to the window by label", {true, "[2]"}},
      {"emit_to the window by label object", {true, json_string("o")}},
      {"emit_to another label reaches nobody", {true, "[null,0]"}},
      {"malformed text", {false, json_string("invalid IPC message")}},
      {"not a text", {false, json_string("invalid IPC message")}},
      {"no command", {false, json_string("invalid IPC message")}},
      {"bytes out of range", {false, json_string("invalid IPC message")}},
      {"deeply nested arguments", {false, json_string("invalid IPC message")}},
      {"page event round trip", {true, R"({"a":[1,"b"]})"}},
      {"unlisten stops delivery", {true, "0"}},
      {"event from the back end", {true, json_string("linha <b>1</b> \"x\"\n")}},
      {"navigation elsewhere refused", {true, json_string("stayed")}},
  };
}

// A file that cannot be read gives an empty string, and the page then fails its checks.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps test runs that happen at the same time apart.
  const fs::path folder = fs::temp_directory_path() / ("orvik-bridge-" + std::to_string(getpid()));
  fs::create_directories(folder / "mods");
  // Gives the shared folder a file, so making a manifest link for it has something to list.
  std::ofstream(folder / "mods" / "a.txt") << "conteudo";

  std::string html = read_file(ORVIK_BRIDGE_PAGE);
  // Replaces every "%FOLDER%" (8 characters) in the page with the folder path, so the page uses
  // the same folder as the expected table.
  for (std::size_t at; (at = html.find("%FOLDER%")) != std::string::npos;) {
    html.replace(at, 8, folder.string());
  }
  // Built before the application runs. The bad-link answer comes from its own io_context and not
  // from the shell's.
  auto expected = expected_outcomes(folder.string());

  orvik::shell::Context context = orvik::app::build_context(orvik::app::AssetTable::compiled_in());
  // Only the assets are swapped, so the launcher's command table and the rest of its context stay
  // as they are.
  context.assets = std::make_unique<TestPage>(html);

  std::shared_ptr<orvik::shell::ApplicationHandle> app;
  std::map<std::string, Expected> seen;
  int failures = 0;

  orvik::shell::ApplicationBuilder builder;
  builder.setup([&](std::shared_ptr<orvik::shell::ApplicationHandle> handle) {
    app = handle;
    // A watchdog. If test_done has not ended the run within 60 s, it reports and ends at once with
    // code 2, without removing the folder.
    g_timeout_add_seconds(60, [](gpointer) -> gboolean {
      std::fprintf(stderr, "FAIL: the page did not finish in time\n");
      std::fflush(nullptr);
      _exit(2);
    }, nullptr);
  });
  builder.invoke_handler([&](orvik::shell::Invocation& inv) {
    if (inv.command() == "test_emit_from_thread") {
      // The emit happens on another thread, and the thread is joined before the command resolves.
      // The page expects this exact text, HTML and quotes included, as the event "from the back
      // end".
      std::thread([a = app] { a->emit("p2p-log", json_string("linha <b>1</b> \"x\"\n")); }).join();
      inv.resolve("null");
      return true;
    }
    // The payload carries name, ok and value. Each report is checked against the table, and every
    // mismatch or unknown name counts as one failure.
    if (inv.command() == "test_report") {
      rapidjson::Document doc;
      doc.Parse(inv.payload().json_text.c_str());
      const std::string name = doc["name"].GetString();
      const Expected got{doc["ok"].GetBool(), doc["value"].GetString()};
      auto it = expected.find(name);
      if (it == expected.end()) {
        std::printf("FAIL %s: not in the table\n", name.c_str());
        ++failures;
      } else if (it->second.ok != got.ok || it->second.value != got.value) {
        std::printf("FAIL %s:\n  want %s %s\n  got  %s %s\n", name.c_str(),
                    it->second.ok ? "resolved" : "rejected", it->second.value.c_str(),
                    got.ok ? "resolved" : "rejected", got.value.c_str());
        ++failures;
      } else {
        std::printf("ok   %s\n", name.c_str());
      }
      // A name reported twice is counted each time, and only its last outcome is kept.
      seen[name] = got;
      inv.resolve("null");
      return true;
    }
    if (inv.command() == "test_done") {
      // A name in the table that never arrived is a failure too.
      for (const auto& [name, want] : expected) {
        if (!seen.contains(name)) {
          std::printf("FAIL %s: never reported\n", name.c_str());
          ++failures;
        }
      }
      std::printf("%s\n", failures == 0 ? "PASS" : "FAILED");
      inv.resolve("null");
      fs::remove_all(folder);
      // The exit code is 0 when every outcome matched and 1 otherwise.
      app->exit(failures == 0 ? 0 : 1);
      return true;
    }
    // Every other command goes to the launcher's own dispatcher, so the page exercises the real
    // command table.
    return orvik::app::dispatch_command(inv);
  });
  // main treats any return from run as a failure and ends with 3. This keeps it apart from 1
  // (mismatches) and 2 (timeout).
  const std::string error = builder.run(std::move(context), {argv, argv + argc});
  std::fprintf(stderr, "FAIL: %s\n", error.c_str());
  return 3;
}
