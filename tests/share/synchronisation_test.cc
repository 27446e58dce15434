// The synchronisation task on fixture folders: progress per record, the count
// of verified copies, the link refusals, the skip rules, the handling of bad
// copies, and the download counter.
#include "share/synchronisation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "fault_fixture.h"
#include "share/file_manifest.h"
#include "share/share_link.h"
#include "share_fixture.h"
#include "sync_fixture.h"

namespace orvik::share {
namespace {

namespace fs = std::filesystem;
using testing::CreationLog;
using testing::done;
using testing::link_of;
using testing::read_file;
using testing::record_for;
using testing::run_to_end;
using testing::sha256_hex;
using testing::spawn;
using testing::SyncRun;
using testing::TempFolder;
using testing::tree_listing;
using testing::tree_snapshot;
using testing::warning_for;
using testing::write_file;

// A record under a share root, and the name its progress event carries.
struct RecordCase {
  // Label for the case, handed to SCOPED_TRACE so a failing assertion names the rule it broke.
  const char* rule;
  // Share root passed to link_of together with the record. The empty text is one of the cases, so
  // this can be "".
  std::string root;
  FileManifest record;
  // File name the progress events must carry. It is the last component of the record's path, even
  // when the record is skipped.
  std::string name;
};

std::string progress(const std::string& percentage, const std::string& name) {
  return R"({"percentage":)" + percentage + R"(,"current_file":")" + name + R"("})";
}

TEST(StartP2pDownload, CopiesVerifiesAndReportsEveryRecord) {
  TempFolder tmp;
  const std::string root = tmp / "src/mods";
  write_file(root + "/a.txt", "alpha");
  write_file(root + "/sub/c.txt", "gamma");
  const std::vector<FileManifest> records{
      record_for(root + "/a.txt"),
      {root + "/b.txt", 4, sha256_hex("beta")},  // its source is missing
      record_for(root + "/sub/c.txt"),
  };
  // The run has to create the destination and its "sub" folder itself.
  const std::string dest = tmp / "dest/new";  // does not exist yet

  SyncRun run;
  const auto start = std::chrono::steady_clock::now();
  // The elapsed time is measured around the whole run so the per-file pauses can be checked
  // against PER_FILE_DELAY.
  run_to_end(run, link_of(root, records), dest);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  // done(2, 3): b.txt counts in the total of three but not among the two successes.
  EXPECT_EQ(run.result.value(), done(2, 3));
  EXPECT_EQ(run.emitter->serialized(), (std::vector<std::string>{progress("33.333336", "a.txt"),
                                                               progress("66.66667", "b.txt"),
                                                               progress("100", "c.txt")}));
  // Raised for the whole loop, lowered before the result.
  EXPECT_EQ(run.emitter->counter_seen, (std::vector<std::uint64_t>{1, 1, 1}));
  // The counter read 1 at every event and must be back to zero once the result is out.
  EXPECT_EQ(ACTIVE_DOWNLOADS_COUNT.load(), 0u);
  // Each of the three placeable records waits before its copy.
  EXPECT_GE(elapsed, 3 * PER_FILE_DELAY);

  EXPECT_EQ(read_file(dest + "/a.txt"), "alpha");
  EXPECT_EQ(read_file(dest + "/sub/c.txt"), "gamma");
  // The missing b.txt is never created, and no temporary file remains next to the copies.
  EXPECT_EQ(tree_listing(dest), (std::vector<std::string>{"a.txt", "sub", "sub/c.txt"}));
  // A missing source is skipped quietly, with no corrupt-copy warning.
  EXPECT_TRUE(run.warnings.str().empty());
}

// Every malformed link is refused before any work: no events, no change to the counter, and
// nothing created, not even the destination folder.
TEST(StartP2pDownload, LinkRefusalsTouchNothing) {
  // The error for an unreadable manifest is this prefix followed by the parser's own message.
  const std::string bad_json = "Falha ao ler árvore de arquivos do link: ";
  struct Case {
    const char* rule;
    std::string link;
    std::string error;
  } cases[] = {
      {"not a link", "https://example.invalid/", "Link inválido! Formato correto: orvik-p2p://..."},
      {"not hexadecimal", "orvik-p2p://xyz0", "Falha ao descriptografar dados do link P2P."},
      {"no separator", "orvik-p2p://" + encode_share_link("abc", "").substr(12, 6), "Link P2P inválido ou corrompido."},
      {"manifest not readable", encode_share_link("r", "[1]"),
       bad_json + "invalid type: integer `1`, expected struct FileManifest at line 1 column 2"},
      {"empty manifest", encode_share_link("r", "[]"), "Nenhum arquivo para baixar."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    TempFolder tmp;
    SyncRun run;
    run_to_end(run, c.link, tmp / "dest");
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(), c.error);
    EXPECT_TRUE(run.emitter->events.empty());
    EXPECT_EQ(ACTIVE_DOWNLOADS_COUNT.load(), 0u);
    EXPECT_TRUE(tree_listing(tmp.path()).empty());
  }
  // The empty-manifest error text is also exposed on its own and must match the text the run
  // returns.
  EXPECT_EQ(empty_manifest_error(), "Nenhum arquivo para baixar.");
}

// Records whose path escapes the share root or the destination are skipped without the pause. Each
// case lists its record twice, so events come at 50 and 100 percent and the result is done(0, 2).
TEST(StartP2pDownload, RecordsThatWouldLeaveTheDestinationAreSkippedAtOnce) {
  TempFolder tmp;
  const std::string root = tmp / "src/mods";
  write_file(root + "/a.txt", "inside");
  write_file(tmp / "src/escape.txt", "outside");
  write_file(tmp / "src/other/x.txt", "other root");
  write_file(tmp / "src/modsX/y.txt", "sibling");
  const std::string dest = tmp / "dest";
  // A listing of the whole scratch folder, so a write outside the destination would also show up.
  const auto before = tree_listing(tmp.path());

  const RecordCase cases[] = {
      {"parent step", root, record_for(root + "/../escape.txt"), "escape.txt"},
      {"parent step deeper", root, record_for(root + "/sub/../../escape.txt"), "escape.txt"},
      {"different root", root, record_for(tmp / "src/other/x.txt"), "x.txt"},
      {"root as a text prefix only", root, record_for(tmp / "src/modsX/y.txt"), "y.txt"},
      {"absolute path under an empty root", "", record_for(root + "/a.txt"), "a.txt"},
      {"relative path under an absolute root", root, {"src/mods/a.txt", 6, sha256_hex("inside")}, "a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    asio::io_context ctx;
    SyncRun run;
    // spawn only schedules the run; nothing happens until the context is driven.
    spawn(ctx, run, link_of(c.root, {c.record, c.record}), dest);
    // No pause: the whole synchronisation runs without any timer firing.
    ctx.poll();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result.value(), done(0, 2));
    EXPECT_EQ(run.emitter->serialized(), (std::vector<std::string>{progress("50", c.name), progress("100", c.name)}));
    EXPECT_EQ(tree_listing(tmp.path()), before);  // nothing written anywhere
  }
}

TEST(StartP2pDownload, MismatchingCopyIsRemovedWithAWarningAndTheOldFileStays) {
  TempFolder tmp;
  const std::string root = tmp / "src";
  write_file(root + "/a.txt", "new content");
  write_file(root + "/b.txt", "other");
  const std::string dest = tmp / "dest";
  write_file(dest + "/a.txt", "what stood there");

  std::vector<FileManifest> records{record_for(root + "/a.txt"), record_for(root + "/b.txt")};
  // Upper-casing each hex digest makes both records mismatch, according to the expectations below,
  // so the digest comparison is case-sensitive.
  for (auto& r : records) std::transform(r.hash.begin(), r.hash.end(), r.hash.begin(), ::toupper);

  SyncRun run;
  run_to_end(run, link_of(root, records), dest);
  EXPECT_EQ(run.result.value(), done(0, 2));
  // One warning per record, in record order, naming the destination path rather than the source.
  EXPECT_EQ(run.warnings.str(), warning_for(dest + "/a.txt") + warning_for(dest + "/b.txt"));
  EXPECT_EQ(read_file(dest + "/a.txt"), "what stood there");
  // b.txt never reaches its place, and the rejected copy of a.txt is not left beside the old file.
  EXPECT_EQ(tree_listing(dest), std::vector<std::string>{"a.txt"});  // no copy or temporary file left
  // Rejected records still report their progress.
  EXPECT_EQ(run.emitter->events.size(), 2u);
}

TEST(StartP2pDownload, LinkAtTheDestinationIsReplacedNotWrittenThrough) {
  TempFolder tmp;
  const std::string root = tmp / "src";
  write_file(root + "/a.txt", "shared");
  write_file(tmp / "elsewhere/precious.txt", "precious");
  const std::string dest = tmp / "dest";
  fs::create_directories(dest);
  // The destination file is a symbolic link to a file outside the destination.
  fs::create_symlink(tmp / "elsewhere/precious.txt", dest + "/a.txt");

  SyncRun run;
  run_to_end(run, link_of(root, {record_for(root + "/a.txt")}), dest);
  EXPECT_EQ(run.result.value(), done(1, 1));
  EXPECT_FALSE(fs::is_symlink(dest + "/a.txt"));
  EXPECT_EQ(read_file(dest + "/a.txt"), "shared");
  EXPECT_EQ(read_file(tmp / "elsewhere/precious.txt"), "precious");
}

// Unlike records outside the destination, these sources are only found to be uncopyable after the
// record's pause has been waited out. They are then skipped with no trace.
TEST(StartP2pDownload, RecordsThatCannotBeCopiedAreSkippedAfterThePause) {
  TempFolder tmp;
  const std::string root = tmp / "src";
  fs::create_directories(root + "/folder/inner");
  // The FIFO has no writer, so any open that waited for one would hang the test.
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  const std::string dest = tmp / "dest";
  write_file(dest + "/mem", "what stood there");
  const auto before = tree_listing(tmp.path());

  const RecordCase cases[] = {
      {"source is a folder", root, {root + "/folder", 0, sha256_hex("")}, "folder"},
      // Opening it must not wait for a writer.
      {"source is a FIFO", root, {root + "/pipe", 0, sha256_hex("")}, "pipe"},
      // Opens as a regular file, then fails while being read.
      {"source fails part-way", "/proc/self", {"/proc/self/mem", 0, sha256_hex("")}, "mem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    asio::io_context ctx;
    SyncRun run;
    spawn(ctx, run, link_of(c.root, {c.record}), dest);
    // After poll the run is still parked on the pause timer. run fires the timer and lets the copy
    // attempt finish.
    ctx.poll();
    EXPECT_FALSE(run.finished);  // waiting out the pause before the copy
    ctx.run();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result.value(), done(0, 1));
    EXPECT_EQ(run.emitter->serialized(), std::vector<std::string>{progress("100", c.name)});
    EXPECT_EQ(tree_listing(tmp.path()), before);
    EXPECT_EQ(read_file(dest + "/mem"), "what stood there");
  }
}

// Makes `path` the working folder for the guard's life.
class WorkingFolder {
 public:
  // saved_ is initialised before this body runs, so it captures the previous working folder before
  // the change.
  explicit WorkingFolder(const std::string& path) { fs::current_path(path); }
  // Restores the folder on any scope exit, including an early return from a failed ASSERT.
  ~WorkingFolder() { fs::current_path(saved_); }
  // Copying is deleted so the folder is restored exactly once.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path saved_ = fs::current_path();
};

// Destinations that can only ever be a folder: the destination folder itself
// (a shared single file, whose relative path is empty), a folder that an
// earlier synchronisation left under a record's name, a link to a folder, the
// empty text. The record waits out its pause and gives its progress event like
// any other, but nothing is created, even for a moment, anywhere around the
// destination, no warning is written, and nothing is counted.
TEST(StartP2pDownload, DestinationThatIsAFolderIsNeverWritten) {
  struct Case {
    const char* rule;
    std::string root;    // below the scratch folder
    std::string record;  // below the scratch folder
    std::string dest;    // as typed, below the scratch folder; "" is the empty text itself
    bool tampered;       // the record's hash does not match its source
  } cases[] = {
      {"shared single file into an existing folder", "src/one.txt", "src/one.txt", "dest", false},
      {"shared single file into an existing folder, digest not matching", "src/one.txt", "src/one.txt", "dest", true},
      {"shared single file, folder typed with a trailing separator", "src/one.txt", "src/one.txt", "dest/", false},
      {"shared single file into a folder not there yet", "src/one.txt", "src/one.txt", "new", false},
      {"record names a folder left by an earlier synchronisation", "src/mods", "src/mods/a.txt", "dest", false},
      {"record names a folder left by an earlier synchronisation, digest not matching", "src/mods",
       "src/mods/a.txt", "dest", true},
      {"record names a link to a folder", "src/mods", "src/mods/linked", "dest", false},
      {"empty destination text, shared single file", "src/one.txt", "src/one.txt", "", false},
      {"empty destination text, shared single file, digest not matching", "src/one.txt", "src/one.txt", "", true},
  };
  // Each case rebuilds the full fixture in a fresh scratch folder, so a write in one case cannot
  // hide a write in another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    TempFolder tmp;
    write_file(tmp / "src/one.txt", "single");
    write_file(tmp / "src/mods/a.txt", "alpha");
    write_file(tmp / "src/mods/linked", "linked");
    // Writing a file below "dest/a.txt" makes a.txt a folder, as an earlier synchronisation would
    // leave it.
    write_file(tmp / "dest/a.txt/kept.txt", "from an earlier synchronisation");
    write_file(tmp / "dest/other.txt", "other");
    write_file(tmp / "elsewhere/inside.txt", "inside");
    // "dest/linked" is a link to a folder, so the record named "linked" lands on it.
    fs::create_symlink(tmp / "elsewhere", tmp / "dest/linked");
    fs::create_directories(tmp / "work");
    // The empty destination text stands for the working folder.
    const WorkingFolder work(tmp / "work");
    FileManifest record = record_for(tmp / c.record);
    if (c.tampered) record.hash = sha256_hex("something else");
    const std::string dest = c.dest.empty() ? "" : tmp / c.dest;
    // The snapshot catches lasting changes, and the creation log also catches files that appear
    // and vanish during the run.
    const auto before = tree_snapshot(tmp.path());
    CreationLog log(tmp.path());
    ASSERT_TRUE(log.watching());

    asio::io_context ctx;
    SyncRun run;
    spawn(ctx, run, link_of(tmp / c.root, {record}), dest);
    ctx.poll();
    EXPECT_FALSE(run.finished);  // waiting out the pause before the copy
    ctx.run();

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result.value(), done(0, 1));
    EXPECT_EQ(run.warnings.str(), "");
    EXPECT_EQ(run.emitter->serialized(),
              std::vector<std::string>{progress("100", fs::path(c.record).filename().string())});
    // One event, seen while the counter was raised.
    EXPECT_EQ(run.emitter->counter_seen, std::vector<std::uint64_t>{1});
    EXPECT_EQ(ACTIVE_DOWNLOADS_COUNT.load(), 0u);
    EXPECT_EQ(log.created(), std::vector<std::string>{});
    EXPECT_EQ(tree_snapshot(tmp.path()), before);
  }
}

TEST(StartP2pDownload, SynchronisingIntoTheSharedFolderKeepsItsFiles) {
  TempFolder tmp;
  const std::string root = tmp / "src";
  write_file(root + "/a.txt", "alpha");
  write_file(root + "/sub/b.txt", "beta");
  SyncRun run;
  // The destination is the share root itself: each file is copied onto itself and must keep its
  // content, with nothing added beside it.
  run_to_end(run, link_of(root, {record_for(root + "/a.txt"), record_for(root + "/sub/b.txt")}), root);
  EXPECT_EQ(run.result.value(), done(2, 2));
  EXPECT_EQ(read_file(root + "/a.txt"), "alpha");
  EXPECT_EQ(read_file(root + "/sub/b.txt"), "beta");
  EXPECT_EQ(tree_listing(root), (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
}

TEST(StartP2pDownload, EmptyDestinationMeansTheWorkingFolder) {
  TempFolder tmp;
  const std::string root = tmp / "src";
  write_file(root + "/sub/a.txt", "alpha");
  fs::create_directories(tmp / "work");
  // The working folder is restored by hand here, after the run, before any assertion can return
  // early.
  const auto cwd = fs::current_path();
  fs::current_path(tmp / "work");
  SyncRun run;
  run_to_end(run, link_of(root, {record_for(root + "/sub/a.txt")}), "");
  fs::current_path(cwd);
  EXPECT_EQ(run.result.value(), done(1, 1));
  EXPECT_EQ(read_file(tmp / "work/sub/a.txt"), "alpha");
}

TEST(StartP2pDownload, SameRelativePathTwiceIsCountedTwice) {
  TempFolder tmp;
  const std::string root = tmp / "src";
  write_file(root + "/a.txt", "alpha");
  SyncRun run;
  const FileManifest r = record_for(root + "/a.txt");
  FileManifest same = r;
  // A doubled separator makes the path text differ but gives the same relative path. Both records
  // are counted, yet only one file exists.
  same.path = root + "//a.txt";
  run_to_end(run, link_of(root, {r, same}), tmp / "dest");
  EXPECT_EQ(run.result.value(), done(2, 2));
  EXPECT_EQ(tree_listing(tmp / "dest"), std::vector<std::string>{"a.txt"});
}

TEST(StartP2pDownload, ConcurrentSynchronisationsAreEachCounted) {
  TempFolder tmp;
  const std::string root = tmp / "src";
  write_file(root + "/a.txt", "alpha");
  write_file(root + "/b.txt", "beta");
  const std::string link = link_of(root, {record_for(root + "/a.txt"), record_for(root + "/b.txt")});
  asio::io_context ctx;
  SyncRun first, second;
  // Both runs share one context and interleave on it, so each sees the other's contribution to the
  // global counter.
  spawn(ctx, first, link, tmp / "one");
  spawn(ctx, second, link, tmp / "two");
  // run drives both runs, pauses included, until neither has work left.
  ctx.run();
  EXPECT_EQ(first.result.value(), done(2, 2));
  EXPECT_EQ(second.result.value(), done(2, 2));
  EXPECT_EQ(first.emitter->counter_seen, (std::vector<std::uint64_t>{2, 2}));
  // The first one ends first and lowers the count before the second's last event.
  EXPECT_EQ(second.emitter->counter_seen, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(ACTIVE_DOWNLOADS_COUNT.load(), 0u);
}

TEST(SynchronisationTexts, CompletionWarningAndProgress) {
  EXPECT_EQ(completion_text(2, 3.0f), "Sincronização Completa e Validada! 2/3 arquivos processados com sucesso.");
  // 16777217 is not representable as a float and rounds to 16777216 before formatting.
  EXPECT_EQ(completion_text(0, 16777217.0f),
            "Sincronização Completa e Validada! 0/16777216 arquivos processados com sucesso.");

  struct Case {
    std::string destination;
    std::string quoted;
  } cases[] = {
      {"D:\\dl\\a.txt", R"("D:\\dl\\a.txt")"},
      {"/dl/it's \"q\".txt", R"("/dl/it\'s \"q\".txt")"},
      {"/dl/line\nbreak\t.txt", R"("/dl/line\nbreak\t.txt")"},
      {"/dl/\x1b.txt", R"("/dl/\u{1b}.txt")"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    write_corrupt_copy_warning(out, c.destination);
    EXPECT_EQ(out.str(), "AVISO: Arquivo corrompido ou adulterado detectado e removido: " + c.quoted + "\n");
  }

  // The float result of (1/3)*100 prints as its shortest round-trip text, "33.333336".
  EXPECT_EQ((ProgressPayload{(1.0f / 3.0f) * 100.0f, "a.txt"}.serialize()), progress("33.333336", "a.txt"));
  EXPECT_EQ((ProgressPayload{(2.0f / 3.0f) * 100.0f, "b \"q\""}.serialize()), progress("66.66667", R"(b \"q\")"));
  // A whole value prints without a fraction, and an empty name stays empty.
  EXPECT_EQ((ProgressPayload{100.0f, ""}.serialize()), progress("100", ""));
}

}  // namespace
}  // namespace orvik::share
