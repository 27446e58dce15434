/*
 * Checks how dispatch_command routes the launcher's own commands. Counting and argument checks of
 * handled commands are answered before dispatch returns, on the calling thread. Downloads are
 * answered later from another thread while get_active_downloads counts them. Unknown names return
 * false and stay unanswered. Each case wraps a shell::Invocation in a Call, whose callback fills a
 * promise, so the test can read the answer through a future. TempFolder gives each case its own
 * scratch directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/commands.h"
#include "recording_app.h"
#include "share/manifest_walk.h"
#include "share/share_link.h"
#include "share/synchronisation.h"

namespace orvik::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the invocation's callback reported, plus the id of the thread it ran on, which tells an
// answer given inline from one given by a background task.
struct Answer {
  bool ok = false;
  std::string json;
  std::thread::id thread;
};

// An invocation whose answer lands in a future.
struct Call {
  // The promise is held by a shared_ptr so the callback can own it while the test keeps only the
  // future. A second set_value on the same promise would throw std::future_error, so each
  // invocation must be answered at most once.
  Call(const std::string& command, shell::InvokePayload payload,
       std::shared_ptr<shell::ApplicationHandle> app = nullptr) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answer = promise->get_future();
    invocation.emplace(command, std::move(payload), "main",
                       [promise](bool ok, std::string json) {
                         promise->set_value({ok, std::move(json), std::this_thread::get_id()});
                       },
                       std::move(app));
  }
  // Kept in an optional so it can be built with emplace in the constructor body, after the future
  // has been taken from the promise.
  std::optional<shell::Invocation> invocation;
  std::future<Answer> answer;
};

class TempFolder {
 public:
  // The process id plus a per-process counter keeps names apart across folders in one test and
  // across test processes running at once, e.g. pid 4321 and a third folder give a name ending in
  // "-4321-2".
  TempFolder() : path_(fs::temp_directory_path() / ("orvik-commands-" + std::to_string(getpid()) +
                                                     "-" + std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  // Creates any parent directories first, so nested names such as "mods/a.txt" work, overwrites an
  // existing file and returns its full path.
  std::string file(const std::string& name, const std::string& content) const {
    fs::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name) << content;
    return (path_ / name).string();
  }
  std::string str() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// Each handled case must be answered inline. Argument refusals repeat the shell's "invalid args
// `<arg>` for command `<command>`: <reason>" format. Names must match exactly, with no case
// folding and no trimming of spaces.
TEST(DispatchCommand, AnswersAtOnceOrRefusesWithTheShellsTexts) {
  const std::string path_prefix = "invalid args `path` for command `generate_manifest_link`: ";
  struct Case {
    const char* name;
    std::string command;
    shell::InvokePayload payload;
    bool handled;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"count", "get_active_downloads", shell::InvokePayload::json("{}"), true, true, "0"},
      {"count ignores arguments", "get_active_downloads",
       shell::InvokePayload::json(R"({"x":[1]})"), true, true, "0"},
      {"count with a byte body", "get_active_downloads", shell::InvokePayload::raw({1}), true,
       true, "0"},
      {"path is a number", "generate_manifest_link", shell::InvokePayload::json(R"({"path":5})"),
       true, false, shell::json_string(path_prefix + "invalid type: integer `5`, expected a string")},
      {"path missing", "generate_manifest_link", shell::InvokePayload::json("{}"), true, false,
       shell::json_string(path_prefix + "command generate_manifest_link missing required key path")},
      {"unknown", "no_such", shell::InvokePayload::json("{}"), false, false, ""},
      {"other case", "Get_active_downloads", shell::InvokePayload::json("{}"), false, false, ""},
      {"space around", "get_active_downloads ", shell::InvokePayload::json("{}"), false, false, ""},
  };
  // A fresh Call per case, so every case has its own promise and future.
  for (const auto& c : cases) {
    Call call(c.command, c.payload);
    EXPECT_EQ(dispatch_command(*call.invocation), c.handled) << c.name;
    // An unhandled command must not be answered here, so the shell can still route it elsewhere.
    if (!c.handled) {
      EXPECT_FALSE(call.invocation->answered()) << c.name << ": left for the shell";
      continue;
    }
    // wait_for(0s) never blocks, so ready here proves the answer was set before dispatch_command
    // returned.
    ASSERT_EQ(call.answer.wait_for(0s), std::future_status::ready) << c.name << ": answered at once";
    const Answer a = call.answer.get();
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.json, c.json) << c.name;
    EXPECT_EQ(a.thread, std::this_thread::get_id()) << c.name;
  }
}

// The dispatcher must pass the share layer's result through unchanged: the link as a JSON string
// on success and the error text as a JSON string on failure. The expected values are computed by
// calling share::generate_manifest_link directly.
TEST(DispatchCommand, ShareLinkIsTheShareLayersAnswer) {
  TempFolder folder;
  folder.file("mods/a.txt", "alpha");
  const auto expected = share::generate_manifest_link(folder.str());
  ASSERT_TRUE(expected.has_value());
  Call call("generate_manifest_link",
            shell::InvokePayload::json("{\"path\":" + shell::json_string(folder.str()) + "}"));
  ASSERT_TRUE(dispatch_command(*call.invocation));
  const Answer a = call.answer.get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, shell::json_string(expected.value()));

  // A path under the temporary folder that was never created, to reach the error branch.
  const auto missing = share::generate_manifest_link(folder.str() + "/none");
  Call bad("generate_manifest_link",
           shell::InvokePayload::json("{\"path\":" + shell::json_string(folder.str() + "/none") + "}"));
  ASSERT_TRUE(dispatch_command(*bad.invocation));
  const Answer b = bad.answer.get();
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.json, shell::json_string(missing.error()));
}

// Download argument errors are reported by the background task, not inline, and must leave the
// active-download counter at zero. With a link present but downloadDir missing or null, only the
// downloadDir error is reported.
TEST(DispatchCommand, DownloadRefusalsComeFromTheTaskAndLeaveTheCounter) {
  const std::string prefix = "invalid args `downloadDir` for command `start_p2p_download`: ";
  struct Case {
    const char* name;
    std::string args;
    std::string json;
  };
  const Case cases[] = {
      {"folder missing", R"({"link":"orvik-p2p://00"})",
       shell::json_string(prefix + "command start_p2p_download missing required key downloadDir")},
      {"folder is null", R"({"link":"orvik-p2p://00","downloadDir":null})",
       shell::json_string(prefix + "invalid type: null, expected a string")},
      {"link missing", R"({"downloadDir":"/tmp"})",
       shell::json_string("invalid args `link` for command `start_p2p_download`: command "
                          "start_p2p_download missing required key link")},
  };
  for (const auto& c : cases) {
    Call call("start_p2p_download", shell::InvokePayload::json(c.args));
    ASSERT_TRUE(dispatch_command(*call.invocation)) << c.name;
    // The 5 s bound turns a task that never answers into a failure instead of a hang.
    ASSERT_EQ(call.answer.wait_for(5s), std::future_status::ready) << c.name;
    const Answer a = call.answer.get();
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.json, c.json) << c.name;
    // A different thread id shows the refusal came from the shell's run time rather than from
    // inside dispatch_command.
    EXPECT_NE(a.thread, std::this_thread::get_id()) << c.name << ": runs on the shell run time";
    EXPECT_EQ(get_active_downloads(), 0u) << c.name;
  }
}

// Two downloads of the same link into separate folders must overlap, so the counter reaches 2. It
// drops back to 0 once both have answered.
TEST(DispatchCommand, TwoDownloadsRunTogetherAndAreCounted) {
  TempFolder source, out1, out2;
  // Six files of 100 bytes each, f0.txt filled with 'a' through f5.txt filled with 'f'.
  for (int i = 0; i < 6; ++i) source.file("f" + std::to_string(i) + ".txt", std::string(100, 'a' + i));
  const auto link = share::generate_manifest_link(source.str());
  ASSERT_TRUE(link.has_value());
  auto app = std::make_shared<testing::RecordingApp>();
  auto args = [&](const TempFolder& dest) {
    return shell::InvokePayload::json("{\"link\":" + shell::json_string(link.value()) +
                                      ",\"downloadDir\":" + shell::json_string(dest.str()) + "}");
  };
  EXPECT_EQ(get_active_downloads(), 0u);
  Call first("start_p2p_download", args(out1), app);
  Call second("start_p2p_download", args(out2), app);
  ASSERT_TRUE(dispatch_command(*first.invocation));
  ASSERT_TRUE(dispatch_command(*second.invocation));
  // Not ready after a zero wait means dispatch_command handed the work off and returned before the
  // synchronisation finished.
  EXPECT_EQ(first.answer.wait_for(0s), std::future_status::timeout)
      << "the dispatcher returns before the synchronisation ends";

  bool saw_two = false;
  // Polls up to 200 times, 5 ms apart (about 1 s plus dispatch time), for the moment both
  // downloads are running. The count command answers inline, so get() does not block.
  for (int i = 0; i < 200 && !saw_two; ++i) {
    Call count("get_active_downloads", shell::InvokePayload::json("{}"));
    dispatch_command(*count.invocation);
    saw_two = count.answer.get().json == "2";
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(saw_two);

  for (Call* call : {&first, &second}) {
    ASSERT_EQ(call->answer.wait_for(10s), std::future_status::ready);
    const Answer a = call->answer.get();
    EXPECT_TRUE(a.ok) << a.json;
    // The answer text holds the finished and total entry counts, 6 of 6 for the six source files.
    EXPECT_NE(a.json.find("6/6"), std::string::npos) << a.json;
  }
  EXPECT_EQ(get_active_downloads(), 0u);
  EXPECT_TRUE(fs::exists(fs::path(out1.str()) / "f5.txt"));
  EXPECT_TRUE(fs::exists(fs::path(out2.str()) / "f5.txt"));

  const auto emitted = app->emissions();
  // Six entries times two downloads gives 12 events, all recorded by the one shared RecordingApp.
  ASSERT_EQ(emitted.size(), 12u) << "one progress event per entry per synchronisation";
  for (const auto& e : emitted) EXPECT_EQ(e.event, "download-progress");
  // The last recorded emission must report completion at 100 percent.
  EXPECT_NE(emitted.back().payload.find("\"percentage\":100"), std::string::npos)
      << emitted.back().payload;
}

// A link that does not use the share scheme is refused with share::kInvalidLinkError as a JSON
// string, and no download is counted.
TEST(DispatchCommand, BadLinkIsRejectedWithTheShareText) {
  TempFolder out;
  Call call("start_p2p_download",
            shell::InvokePayload::json(R"({"link":"http://x","downloadDir":)" +
                                       shell::json_string(out.str()) + "}"));
  ASSERT_TRUE(dispatch_command(*call.invocation));
  ASSERT_EQ(call.answer.wait_for(5s), std::future_status::ready);
  const Answer a = call.answer.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, shell::json_string(share::kInvalidLinkError));
  EXPECT_EQ(get_active_downloads(), 0u);
}

}  // namespace
}  // namespace orvik::app
