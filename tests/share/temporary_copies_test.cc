// The record of temporary copies in flight and the program's end: copies
// caught in flight on other threads lose their temporary file and never reach
// their destination, whose earlier file stays; a copy already in place stays;
// nothing else in the folder is touched; and once the end has run, no copy
// creates anything, not even for a moment.
#include "share/temporary_copies.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fault_fixture.h"
#include "share/file_digest.h"
#include "share/verified_copy.h"
#include "share_fixture.h"

namespace orvik::share {
namespace {

namespace fs = std::filesystem;
using testing::CreationLog;
using testing::OnFileCreated;
using testing::read_whole_file;
using testing::TempFolder;
using testing::temporary_files;
using testing::tree_snapshot;
using testing::write_file;

bool write_text(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Two copies write on threads of their own and wait; the end removes their
// files while they are in flight; then they go on writing and try to put
// their files in place. A third copy was put in place before the end.
TEST(TemporaryCopies, EndRemovesCopiesInFlightAndKeepsTheDestination) {
  TempFolder tmp;
  const std::string dest = tmp / "dest";
  write_file(dest + "/a.bin", "earlier a");
  write_file(dest + "/other.txt", "not ours");
  TemporaryCopies record;

  auto placed = record.create_in(dest);
  ASSERT_TRUE(placed);
  ASSERT_TRUE(write_text(placed->descriptor(), "placed before the end"));
  ASSERT_TRUE(placed->put_in_place(dest + "/placed.bin"));
  const auto before = tree_snapshot(dest);

  struct InFlight {
    std::string destination;
    bool created = false;
    bool wrote_after_the_end = false;
    bool put_in_place = true;
  };
  std::vector<InFlight> copies{{dest + "/a.bin"}, {dest + "/new.bin"}};
  std::latch written(static_cast<std::ptrdiff_t>(copies.size()));
  std::latch ended(1);
  std::vector<std::thread> threads;
  for (auto& copy : copies) {
    threads.emplace_back([&] {
      auto temp = record.create_in(dest);
      copy.created = temp.has_value() && write_text(temp->descriptor(), "half of it");
      written.count_down();
      ended.wait();
      if (!temp) return;
      copy.wrote_after_the_end = write_text(temp->descriptor(), " and the rest");
      copy.put_in_place = temp->put_in_place(copy.destination);
    });
  }
  written.wait();
  EXPECT_EQ(temporary_files(dest).size(), copies.size());

  record.remove_all_and_refuse();
  EXPECT_EQ(temporary_files(dest), std::vector<std::string>{}) << "right after the end";
  ended.count_down();
  for (auto& t : threads) t.join();

  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.destination);
    EXPECT_TRUE(copy.created);
    EXPECT_TRUE(copy.wrote_after_the_end) << "the copy's own file stays open";
    EXPECT_FALSE(copy.put_in_place);
  }
  EXPECT_EQ(temporary_files(dest), std::vector<std::string>{});
  EXPECT_EQ(tree_snapshot(dest), before);
  EXPECT_EQ(read_whole_file(dest + "/a.bin"), "earlier a");
  EXPECT_FALSE(fs::exists(dest + "/new.bin"));
  EXPECT_EQ(read_whole_file(dest + "/placed.bin"), "placed before the end");
  EXPECT_EQ(read_whole_file(dest + "/other.txt"), "not ours");
}

// A real copy of a large file on another thread: the end strikes the moment
// its temporary file appears, long before the copy and its digest are done.
// The copy then fails, the earlier file stays, no temporary file is left; a
// copy started after the end creates nothing at all.
TEST(TemporaryCopies, CopyCaughtByTheEndLeavesNothingAndLaterCopiesMakeNone) {
  TempFolder tmp;
  const std::string source = tmp / "src/large.bin";
  const std::string dest = tmp / "dest";
  write_file(source, "");
  // 256 MiB without content on disk: copying and hashing it takes far longer
  // than the watcher needs to wake.
  ASSERT_EQ(::truncate(source.c_str(), off_t{256} << 20), 0);
  const std::string hash = calcular_sha256_arquivo(source).value();
  write_file(dest + "/large.bin", "earlier large");
  write_file(dest + "/other.txt", "not ours");
  TemporaryCopies record;

  OnFileCreated end_at_first_file(dest, [&] { record.remove_all_and_refuse(); });
  ASSERT_TRUE(end_at_first_file.watching());
  CopyOutcome outcome = CopyOutcome::kVerified;
  std::thread copy([&] { outcome = copy_and_verify(source, dest + "/large.bin", hash, record); });
  copy.join();
  ASSERT_TRUE(end_at_first_file.stop()) << "no temporary copy was made";

  EXPECT_EQ(outcome, CopyOutcome::kFailed);
  EXPECT_EQ(temporary_files(dest), std::vector<std::string>{});
  EXPECT_EQ(read_whole_file(dest + "/large.bin"), "earlier large");
  EXPECT_EQ(read_whole_file(dest + "/other.txt"), "not ours");

  const std::string small = tmp / "src/small.txt";
  write_file(small, "small");
  CreationLog created(dest);
  ASSERT_TRUE(created.watching());
  EXPECT_EQ(copy_and_verify(small, dest + "/small.txt", calcular_sha256_arquivo(small).value(), record),
            CopyOutcome::kFailed);
  EXPECT_FALSE(record.create_in(dest).has_value());
  EXPECT_EQ(created.created(), std::vector<std::string>{});
  EXPECT_EQ(read_whole_file(dest + "/large.bin"), "earlier large");
}

}  // namespace
}  // namespace orvik::share
