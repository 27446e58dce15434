// The synchronisation under faults: sources that change while they are copied,
// full and unwritable destinations, copies whose digest cannot be read,
// several synchronisations of one link into one folder at once, and large
// manifests. After each run: the download counter is back where it was, each
// record gave exactly one progress event, only verified copies are counted,
// nothing outside the destination changed, and no record's name holds a
// partial copy or a write through a planted link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "fault_fixture.h"
#include "share/file_digest.h"
#include "share/synchronisation.h"
#include "share_fixture.h"
#include "sync_fixture.h"

namespace orvik::share {
namespace {

namespace fs = std::filesystem;
using testing::done;
using testing::entry_names;
using testing::FileSizeLimit;
using testing::link_of;
using testing::OnFileCreated;
using testing::read_whole_file;
using testing::record_for;
using testing::run_with_reads_failing;
using testing::run_to_end;
using testing::sha256_hex;
using testing::spawn;
using testing::SyncRun;
using testing::TempFolder;
using testing::temporary_files;
using testing::TmpfsMount;
using testing::tree_snapshot;
using testing::warning_for;
using testing::write_file;

// Content that differs at every offset, so that a partial copy never matches.
std::string patterned(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// What every run must leave behind, whatever the fault: one event per record
// in record order ending at 100, the counter raised during the loop and back
// to where it was.
void expect_one_event_per_record(const SyncRun& run, const std::vector<FileManifest>& records,
                                 std::uint64_t baseline) {
  ASSERT_TRUE(run.finished);
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(fs::path(r.path).filename().string());
  EXPECT_EQ(run.emitter->names(), names);
  ASSERT_EQ(run.emitter->events.size(), records.size());
  EXPECT_EQ(run.emitter->events.back().percentage, 100.0f);
  for (std::size_t i = 1; i < run.emitter->events.size(); ++i) {
    EXPECT_LT(run.emitter->events[i - 1].percentage, run.emitter->events[i].percentage) << "event " << i;
  }
  for (auto seen : run.emitter->counter_seen) EXPECT_GT(seen, baseline);
  EXPECT_EQ(ACTIVE_DOWNLOADS_COUNT.load(), baseline);
}

// A share folder, a destination holding an earlier copy of "big.bin" and a
// link planted under the name "linked.bin" that points at a precious file
// outside, and the folder around them for the before/after snapshot.
struct FaultScene {
  TempFolder tmp;
  std::string root = tmp / "src";
  std::string dest = tmp / "dest";
  std::string precious = tmp / "elsewhere/precious.txt";
  std::string big_content = patterned(2 << 20, 1);

  FaultScene() {
    write_file(root + "/small.txt", "small file");
    write_file(root + "/big.bin", big_content);
    write_file(root + "/linked.bin", patterned(2 << 20, 2));
    write_file(root + "/sub/after.txt", "after the faults");
    write_file(precious, "precious");
  }
  // Fills the destination; called once the destination folder is in place.
  void plant_destination() {
    write_file(dest + "/big.bin", "earlier big");
    fs::create_symlink(precious, dest + "/linked.bin");
  }
  std::vector<FileManifest> records() const {
    return {record_for(root + "/small.txt"), record_for(root + "/big.bin"), record_for(root + "/linked.bin"),
            record_for(root + "/sub/after.txt")};
  }
  // The destination's own earlier entries as they must stay after a failed copy.
  void expect_earlier_entries_intact() const {
    EXPECT_EQ(read_whole_file(dest + "/big.bin"), "earlier big");
    EXPECT_TRUE(fs::is_symlink(dest + "/linked.bin"));
    EXPECT_EQ(fs::read_symlink(dest + "/linked.bin"), precious);
    EXPECT_EQ(read_whole_file(precious), "precious");
  }
};

// A destination too small for the two large files: a 1 MiB tmpfs (ENOSPC), or
// a 1 MiB file-size limit on the process (EFBIG) where mounting is refused or
// as a fault of its own. The small files still arrive.
TEST(SyncFaults, DestinationRunsOutOfSpace) {
  struct Case {
    const char* fault;
    bool use_tmpfs;
  } cases[] = {{"full tmpfs", true}, {"file-size limit", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultScene scene;
    fs::create_directories(scene.dest);
    std::optional<TmpfsMount> mount;
    if (c.use_tmpfs) {
      mount.emplace(scene.dest, "size=1m");
      if (!mount->mounted()) {
        std::cout << "[ SKIPPED  ] " << c.fault << ": mounting a tmpfs is refused here\n";
        continue;
      }
    }
    scene.plant_destination();
    const auto records = scene.records();
    const auto outside = tree_snapshot(scene.tmp.path(), {"dest"});
    const auto baseline = ACTIVE_DOWNLOADS_COUNT.load();

    SyncRun run;
    {
      std::optional<FileSizeLimit> limit;
      if (!c.use_tmpfs) {
        limit.emplace(1 << 20);
        ASSERT_TRUE(limit->applied());
      }
      run_to_end(run, link_of(scene.root, records), scene.dest);
    }

    expect_one_event_per_record(run, records, baseline);
    EXPECT_EQ(run.result.value(), done(2, 4));
    EXPECT_EQ(read_whole_file(scene.dest + "/small.txt"), "small file");
    EXPECT_EQ(read_whole_file(scene.dest + "/sub/after.txt"), "after the faults");
    scene.expect_earlier_entries_intact();
    EXPECT_EQ(temporary_files(scene.dest), std::vector<std::string>{});
    EXPECT_EQ(tree_snapshot(scene.tmp.path(), {"dest"}), outside);
    EXPECT_EQ(run.warnings.str(), "");
  }
}

// Destinations where nothing can be written. As root, permissions do not stop
// a write, so that case is made with a read-only tmpfs; as another user, with
// a folder without write permission. Each case first proves the fault is real.
TEST(SyncFaults, DestinationCannotBeWritten) {
  const bool root_user = ::geteuid() == 0;
  struct Case {
    const char* fault;
    bool runs;  // the fault can be made by this user
    std::function<bool(const std::string& dest, std::optional<TmpfsMount>&)> make_read_only;
  } cases[] = {
      {"read-only file system", root_user,
       [](const std::string& dest, std::optional<TmpfsMount>& mount) {
         return mount && mount->remount_read_only();
       }},
      {"folder without write permission", !root_user,
       [](const std::string& dest, std::optional<TmpfsMount>&) {
         return ::chmod(dest.c_str(), 0555) == 0 && ::chmod((dest + "/sub").c_str(), 0555) == 0;
       }},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    if (!c.runs) {
      std::cout << "[ SKIPPED  ] " << c.fault << ": cannot be made as this user\n";
      continue;
    }
    FaultScene scene;
    fs::create_directories(scene.dest);
    std::optional<TmpfsMount> mount;
    if (root_user) {
      mount.emplace(scene.dest, "size=8m");
      if (!mount->mounted()) {
        std::cout << "[ SKIPPED  ] " << c.fault << ": mounting a tmpfs is refused here\n";
        continue;
      }
    }
    scene.plant_destination();
    fs::create_directories(scene.dest + "/sub");
    ASSERT_TRUE(c.make_read_only(scene.dest, mount));
    const std::string probe = scene.dest + "/sub/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0) << "the destination is still writable";
    ++made;

    const auto records = scene.records();
    const auto everything = tree_snapshot(scene.tmp.path());
    const auto baseline = ACTIVE_DOWNLOADS_COUNT.load();
    SyncRun run;
    run_to_end(run, link_of(scene.root, records), scene.dest);

    expect_one_event_per_record(run, records, baseline);
    EXPECT_EQ(run.result.value(), done(0, 4));
    scene.expect_earlier_entries_intact();
    EXPECT_EQ(tree_snapshot(scene.tmp.path()), everything);
    EXPECT_EQ(run.warnings.str(), "");
    if (!root_user) {
      ::chmod((scene.dest + "/sub").c_str(), 0755);
      ::chmod(scene.dest.c_str(), 0755);
    }
  }
  if (made == 0) GTEST_SKIP() << "no unwritable destination can be made here";
}

// The large source changes while the synchronisation waits out the pause
// before copying it. Whatever happened to it, the earlier file under its name
// stays, the record is not counted, and the records after it go on.
TEST(SyncFaults, SourceChangesDuringThePause) {
  struct Case {
    const char* fault;
    std::function<void(const std::string& source)> strike;
    bool warned;  // a copy was made and did not match
  } cases[] = {
      {"removed", [](const std::string& s) { fs::remove(s); }, false},
      {"truncated to half", [](const std::string& s) { fs::resize_file(s, 1 << 20); }, true},
      {"emptied", [](const std::string& s) { fs::resize_file(s, 0); }, true},
      {"grown", [](const std::string& s) { std::ofstream(s, std::ios::app) << "more"; }, true},
      {"replaced by a folder",
       [](const std::string& s) {
         fs::remove(s);
         fs::create_directories(s + "/inner");
       },
       false},
      {"replaced by a link to nowhere",
       [](const std::string& s) {
         fs::remove(s);
         fs::create_symlink(s + ".gone", s);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultScene scene;
    fs::create_directories(scene.dest);
    scene.plant_destination();
    const std::string source = scene.root + "/big.bin";
    // The large file first, so the pause before its copy is the first one.
    const std::vector<FileManifest> records{record_for(source), record_for(scene.root + "/small.txt"),
                                            record_for(scene.root + "/sub/after.txt")};
    const auto outside = tree_snapshot(scene.tmp.path(), {"dest", "src/big.bin"});
    const auto baseline = ACTIVE_DOWNLOADS_COUNT.load();

    asio::io_context ctx;
    SyncRun run;
    spawn(ctx, run, link_of(scene.root, records), scene.dest);
    ctx.poll();
    ASSERT_FALSE(run.finished);
    ASSERT_TRUE(run.emitter->events.empty()) << "not waiting before the first copy";
    c.strike(source);
    ctx.run();

    expect_one_event_per_record(run, records, baseline);
    EXPECT_EQ(run.result.value(), done(2, 3));
    EXPECT_EQ(read_whole_file(scene.dest + "/big.bin"), "earlier big");
    EXPECT_EQ(run.warnings.str(), c.warned ? warning_for(scene.dest + "/big.bin") : "");
    EXPECT_EQ(entry_names(scene.dest),
              (std::vector<std::string>{"big.bin", "linked.bin", "small.txt", "sub", "sub/after.txt"}));
    EXPECT_EQ(tree_snapshot(scene.tmp.path(), {"dest", "src/big.bin"}), outside);
  }
}

// The source is cut short (or removed) the moment the temporary copy appears
// beside the destination, so the fault usually lands while bytes are moving.
// Either the copy read everything first, and then it is complete and counted,
// or it is caught by its digest: the earlier file stays and nothing is counted.
// Never does a short file stand under the record's name.
TEST(SyncFaults, SourceChangesWhileItIsCopied) {
  struct Case {
    const char* fault;
    std::function<void(const std::string& source)> strike;
  } cases[] = {
      {"truncated to a quarter", [](const std::string& s) { ::truncate(s.c_str(), 4 << 20); }},
      {"emptied", [](const std::string& s) { ::truncate(s.c_str(), 0); }},
      // The open file keeps its content: the copy completes.
      {"removed", [](const std::string& s) { ::unlink(s.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempFolder tmp;
    const std::string root = tmp / "src";
    const std::string dest = tmp / "dest";
    const std::string source = root + "/large.bin";
    const std::string content = patterned(16 << 20, 3);
    write_file(source, content);
    write_file(root + "/next.txt", "next");
    write_file(dest + "/large.bin", "earlier large");
    const std::vector<FileManifest> records{record_for(source), record_for(root + "/next.txt")};
    const auto outside = tree_snapshot(tmp.path(), {"dest", "src/large.bin"});
    const auto baseline = ACTIVE_DOWNLOADS_COUNT.load();

    SyncRun run;
    OnFileCreated watcher(dest, [&] { c.strike(source); });
    ASSERT_TRUE(watcher.watching());
    run_to_end(run, link_of(root, records), dest);
    EXPECT_TRUE(watcher.stop()) << "no temporary copy was made";

    expect_one_event_per_record(run, records, baseline);
    const std::string now = read_whole_file(dest + "/large.bin");
    if (run.result.value() == done(2, 2)) {
      EXPECT_TRUE(now == content) << "a counted copy is not the shared file";
      EXPECT_EQ(run.warnings.str(), "");
    } else {
      EXPECT_EQ(run.result.value(), done(1, 2));
      EXPECT_EQ(now, "earlier large") << "size now " << now.size();
      EXPECT_EQ(run.warnings.str(), warning_for(dest + "/large.bin"));
    }
    EXPECT_EQ(read_whole_file(dest + "/next.txt"), "next");
    EXPECT_EQ(temporary_files(dest), std::vector<std::string>{});
    EXPECT_EQ(tree_snapshot(tmp.path(), {"dest", "src/large.bin"}), outside);
  }
}

// The copy is written whole, but its digest cannot be computed: every read of
// a digest's buffer size fails (EIO) on the thread that runs the
// synchronisation. The copy then stands under the record's name, replacing the
// earlier file, without being counted and without a warning; the records after
// it go the same way.
TEST(SyncFaults, DigestOfTheCopyCannotBeComputed) {
  TempFolder tmp;
  const std::string root = tmp / "src";
  const std::string dest = tmp / "dest";
  const std::string content = patterned(3 * HASH_BUFFER_SIZE + 5, 4);
  write_file(root + "/a.bin", content);
  write_file(root + "/sub/b.txt", "second");
  write_file(dest + "/a.bin", "earlier a");
  const std::vector<FileManifest> records{record_for(root + "/a.bin"), record_for(root + "/sub/b.txt")};
  const auto outside = tree_snapshot(tmp.path(), {"dest"});
  const auto baseline = ACTIVE_DOWNLOADS_COUNT.load();

  SyncRun run;
  bool digest_fails = false;
  const bool ran = run_with_reads_failing(HASH_BUFFER_SIZE, [&] {
    const auto digest = calcular_sha256_arquivo(root + "/a.bin");
    digest_fails = !digest && digest.error() == std::errc::io_error;
    run_to_end(run, link_of(root, records), dest);
  });
  if (!ran) GTEST_SKIP() << "a seccomp filter cannot be installed here";
  ASSERT_TRUE(digest_fails) << "the fault is not real";
  ASSERT_TRUE(calcular_sha256_arquivo(root + "/a.bin").has_value()) << "the fault outlived its thread";

  expect_one_event_per_record(run, records, baseline);
  EXPECT_EQ(run.result.value(), done(0, 2));
  EXPECT_EQ(run.warnings.str(), "");
  EXPECT_TRUE(read_whole_file(dest + "/a.bin") == content) << "the copy does not stand in place";
  EXPECT_EQ(read_whole_file(dest + "/sub/b.txt"), "second");
  EXPECT_EQ(entry_names(dest), (std::vector<std::string>{"a.bin", "sub", "sub/b.txt"}));
  EXPECT_EQ(tree_snapshot(tmp.path(), {"dest"}), outside);
}

// Several synchronisations of one link into one folder at once, on a run time
// of four threads as the shell's, while another thread watches the counter.
// They are not coordinated, yet every copy lands whole and is counted by each.
TEST(SyncFaults, SameLinkIntoOneFolderAtOnce) {
  constexpr int kSyncs = 6;
  constexpr int kFiles = 12;
  TempFolder tmp;
  const std::string root = tmp / "src";
  const std::string dest = tmp / "dest";
  std::vector<FileManifest> records;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = root + "/d" + std::to_string(i % 3) + "/deep/f" + std::to_string(i) + ".bin";
    write_file(path, patterned((64 << 10) * (i + 1), 10 + i));
    records.push_back(record_for(path));
  }
  write_file(tmp / "elsewhere/precious.txt", "precious");
  fs::create_directories(dest + "/d0/deep");
  fs::create_symlink(tmp / "elsewhere/precious.txt", dest + "/d0/deep/f0.bin");
  const std::string link = link_of(root, records);
  const auto outside = tree_snapshot(tmp.path(), {"dest"});
  const auto baseline = ACTIVE_DOWNLOADS_COUNT.load();

  std::vector<std::unique_ptr<SyncRun>> runs;
  asio::io_context ctx;
  for (int i = 0; i < kSyncs; ++i) {
    runs.push_back(std::make_unique<SyncRun>());
    spawn(ctx, *runs.back(), link, dest);
  }
  std::atomic<bool> stop_watching{false};
  std::uint64_t highest = 0, lowest = ~std::uint64_t{0};
  std::thread watcher([&] {
    while (!stop_watching) {
      const auto now = ACTIVE_DOWNLOADS_COUNT.load();
      highest = std::max(highest, now);
      lowest = std::min(lowest, now);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { ctx.run(); });
  for (auto& w : workers) w.join();
  stop_watching = true;
  watcher.join();

  for (const auto& run : runs) {
    expect_one_event_per_record(*run, records, baseline);
    EXPECT_EQ(run->result.value(), done(kFiles, kFiles));
    for (auto seen : run->emitter->counter_seen) EXPECT_LE(seen, baseline + kSyncs);
  }
  EXPECT_GE(highest, baseline + 2) << "the synchronisations never overlapped";
  EXPECT_LE(highest, baseline + kSyncs);
  EXPECT_GE(lowest, baseline);
  EXPECT_EQ(ACTIVE_DOWNLOADS_COUNT.load(), baseline);

  for (const auto& r : records) {
    const std::string placed = dest + "/" + fs::relative(r.path, root).string();
    EXPECT_FALSE(fs::is_symlink(placed)) << placed;
    EXPECT_EQ(sha256_hex(read_whole_file(placed)), r.hash) << placed;
  }
  EXPECT_EQ(temporary_files(dest), std::vector<std::string>{});
  EXPECT_EQ(entry_names(dest).size(), kFiles + 3 + 3);  // files, d0..d2, their deep/
  EXPECT_EQ(tree_snapshot(tmp.path(), {"dest"}), outside);
}

// 10,000 records that may not be placed (outside the root, or stepping out of
// it) are skipped without a pause: the whole run completes without the timer
// ever firing.
TEST(SyncFaults, TenThousandRecordsOutsideTheRootTakeNoPause) {
  TempFolder tmp;
  const std::string root = tmp / "src/mods";
  write_file(tmp / "src/outside.txt", "outside");
  write_file(tmp / "src/modsX/near.txt", "near");
  write_file(root + "/in.txt", "inside");
  const FileManifest kinds[] = {
      record_for(tmp / "src/outside.txt"),
      record_for(tmp / "src/modsX/near.txt"),
      record_for(root + "/../outside.txt"),
      record_for(root + "/deep/../../outside.txt"),
  };
  std::vector<FileManifest> records;
  for (int i = 0; i < 10000; ++i) records.push_back(kinds[i % 4]);
  const std::string dest = tmp / "dest";
  const auto before = tree_snapshot(tmp.path());
  const auto baseline = ACTIVE_DOWNLOADS_COUNT.load();

  asio::io_context ctx;
  SyncRun run;
  spawn(ctx, run, link_of(root, records), dest);
  ctx.poll();  // runs what is ready; a pause would leave the task waiting
  ASSERT_TRUE(run.finished) << "the synchronisation paused";

  expect_one_event_per_record(run, records, baseline);
  EXPECT_EQ(run.result.value(), done(0, 10000));
  EXPECT_EQ(tree_snapshot(tmp.path()), before);
  EXPECT_FALSE(fs::exists(dest));
}

// 200 real files in nested folders, some empty, some with a digest that does
// not match (over an earlier file that must stay): each placed or refused as
// its record says, in one run of 200 pauses.
TEST(SyncFaults, TwoHundredRealFiles) {
  constexpr int kFiles = 200;
  TempFolder tmp;
  const std::string root = tmp / "share";
  const std::string dest = tmp / "dest";
  std::vector<FileManifest> records;
  std::vector<bool> tampered(kFiles, false);
  for (int i = 0; i < kFiles; ++i) {
    const std::string relative = "m" + std::to_string(i % 5) + "/s" + std::to_string(i % 3) + "/f" +
                                 std::to_string(i) + ".dat";
    write_file(root + "/" + relative, patterned(i % 20 == 0 ? 0 : i * 97, 100 + i));
    records.push_back(record_for(root + "/" + relative));
    if (i % 67 == 5) {
      tampered[i] = true;
      records.back().hash = sha256_hex("something else");
      write_file(dest + "/" + relative, "earlier " + relative);
    }
  }
  const auto outside = tree_snapshot(tmp.path(), {"dest"});
  const auto baseline = ACTIVE_DOWNLOADS_COUNT.load();

  SyncRun run;
  run_to_end(run, link_of(root, records), dest);

  expect_one_event_per_record(run, records, baseline);
  const int refused = static_cast<int>(std::count(tampered.begin(), tampered.end(), true));
  ASSERT_GT(refused, 0);
  EXPECT_EQ(run.result.value(), done(kFiles - refused, kFiles));
  std::string expected_warnings;
  for (int i = 0; i < kFiles; ++i) {
    const std::string relative = fs::relative(records[i].path, root).string();
    const std::string placed = read_whole_file(dest + "/" + relative);
    if (tampered[i]) {
      EXPECT_EQ(placed, "earlier " + relative);
      expected_warnings += warning_for(dest + "/" + relative);
    } else {
      EXPECT_EQ(placed, read_whole_file(records[i].path)) << relative;
    }
  }
  EXPECT_EQ(run.warnings.str(), expected_warnings);
  EXPECT_EQ(entry_names(dest), entry_names(root));
  EXPECT_EQ(tree_snapshot(tmp.path(), {"dest"}), outside);
}

}  // namespace
}  // namespace orvik::share
