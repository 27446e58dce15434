// The folder walk and the share-link command on small fixture trees.
#include "share/manifest_walk.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "share/share_link.h"
#include "share_fixture.h"

namespace orvik::share {
namespace {

namespace fs = std::filesystem;
using testing::sha256_hex;
using testing::TempFolder;
using testing::write_file;

// The records the walk must produce, built independently: a depth-first
// listing in directory order, regular files only, links not followed.
void expected_walk(const std::string& dir, std::vector<FileManifest>& out) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string path = dir + (dir.ends_with('/') ? "" : "/") + entry.path().filename().string();
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) {
      expected_walk(path, out);
    } else if (entry.is_regular_file()) {
      const std::string content = testing::read_file(path);
      out.push_back({path, content.size(), sha256_hex(content)});
    }
  }
}

TEST(GenerateManifest, DepthFirstInDirectoryOrderWithDigests) {
  TempFolder dir;
  const std::string root = dir / "mods";
  // Files of varied sizes, some beyond one read buffer, on three levels.
  for (int i = 0; i < 40; ++i) {
    const std::string sub = (i % 3 == 0) ? "" : (i % 3 == 1 ? "a/" : "a/b/");
    write_file(root + "/" + sub + "f" + std::to_string(i), std::string(static_cast<std::size_t>(i * 977 % 70000), 'x' + i % 3));
  }
  write_file(root + "/empty.bin", "");
  fs::create_directories(root + "/only-folders/deeper");
  fs::create_symlink(root + "/f0", root + "/link-to-file");
  fs::create_symlink(root + "/a", root + "/link-to-folder");

  std::vector<FileManifest> expected;
  expected_walk(root, expected);
  ASSERT_EQ(expected.size(), 41u);
  EXPECT_EQ(generate_manifest(root), expected);

  // Same folder, same files: same link.
  auto first = generate_manifest_link(root);
  auto second = generate_manifest_link(root);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first.value(), second.value());
  auto back = parse_share_link(first.value());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back.value().root, root);
  EXPECT_EQ(back.value().manifest, expected);
}

TEST(GenerateManifest, StartTextShapesEveryRecordPath) {
  TempFolder dir;
  write_file(dir / "mods/a.txt", "abc");
  fs::create_symlink(dir / "mods", dir / "link-to-mods");
  fs::create_symlink(dir / "mods/a.txt", dir / "link-to-file");
  const FileManifest a{"", 3, sha256_hex("abc")};
  auto with_path = [&](std::string p) {
    FileManifest m = a;
    m.path = std::move(p);
    return std::vector<FileManifest>{m};
  };
  struct Case {
    const char* rule;
    std::string start;
    std::vector<FileManifest> expected;
  } cases[] = {
      {"folder", dir / "mods", with_path(dir / "mods/a.txt")},
      {"trailing separator adds none", dir / "mods/", with_path(dir / "mods/a.txt")},
      {"doubled separators kept as typed", dir.path() + "//mods", with_path(dir.path() + "//mods/a.txt")},
      {"a single file is its own record", dir / "mods/a.txt", with_path(dir / "mods/a.txt")},
      {"a start link to a folder is followed", dir / "link-to-mods", with_path(dir / "link-to-mods/a.txt")},
      {"a start link to a file is no record", dir / "link-to-file", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(generate_manifest(c.start), c.expected);
  }
}

TEST(GenerateManifest, RelativeStartGivesRelativePaths) {
  TempFolder dir;
  write_file(dir / "mods/sub/a.txt", "abc");
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  const auto manifest = generate_manifest("mods");
  auto link = generate_manifest_link("mods");
  fs::current_path(cwd);
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_EQ(manifest[0].path, "mods/sub/a.txt");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(parse_share_link(link.value()).value().root, "mods");
}

TEST(GenerateManifestLink, ErrorTexts) {
  TempFolder dir;
  fs::create_directories(dir / "empty/only-a-folder");
  write_file(dir / "file.txt", "x");
  fs::create_symlink(dir / "file.txt", dir / "link-to-file");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  write_file(dir / "bad/n\xFFme.txt", "x");
  const std::string missing(kFolderMissingError);
  const std::string empty(kFolderEmptyError);
  struct Case {
    const char* rule;
    std::string path;
    std::string error;
  } cases[] = {
      {"empty text", "", missing},
      {"nothing there", dir / "nothing", missing},
      {"dangling link", dir / "dangling", missing},
      {"NUL inside the text", dir.path() + std::string(1, '\0') + "x", missing},
      {"folder holding only folders", dir / "empty", empty},
      {"link to a file passes the existence test", dir / "link-to-file", empty},
      {"file name that is not UTF-8", dir / "bad", "Falha ao serializar manifesto: path contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto r = generate_manifest_link(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// What a child process that may start no thread reports of its link.
enum ChildOutcome { kSameLink = 0, kOtherResult = 1, kThreadsNotRefused = 2, kThrew = 3 };

// In the child: forbids every new thread (as an unprivileged user, whose
// process limit applies), proves it, then makes the link.
[[noreturn]] void link_without_threads(const std::string& folder, const std::string& expected) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                           ::setresuid(kNobody, kNobody, kNobody) != 0)) {
    ::_exit(kThreadsNotRefused);
  }
  const rlimit one_process{1, 1};
  pthread_t probe;
  if (::setrlimit(RLIMIT_NPROC, &one_process) != 0 ||
      ::pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
    ::_exit(kThreadsNotRefused);
  }
  // No exit handlers: the leak checker's own thread could not start either.
  try {
    const base::expected<std::string, std::string> link = generate_manifest_link(folder);
    ::_exit(link.has_value() && link.value() == expected ? kSameLink : kOtherResult);
  } catch (...) {
    ::_exit(kThrew);
  }
}

double cpu_seconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The window waits while a link is made, so the digests use the other cores
// too: of the CPU time spent hashing a tree of big files, the calling thread
// spends only part. (CPU time, not wall time: a busy machine slows both alike.)
TEST(GenerateManifest, DigestsRunOnTheOtherCoresToo) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
  if (CPU_COUNT(&cores) < 2) GTEST_SKIP() << "one core only";
  TempFolder dir;
  const std::string root = dir / "mods";
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 16; ++i) {
    const std::string path = root + "/f" + std::to_string(i);
    contents[path] = std::string(std::size_t{4} << 20, static_cast<char>('a' + i));
    write_file(path, contents[path]);
  }

  const double thread_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  const double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto manifest = generate_manifest(root);
  const double on_this_thread = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_before;
  const double in_all = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before;

  std::vector<FileManifest> expected;  // walk order, whatever order they were hashed in
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string& content = contents.at(entry.path().string());
    expected.push_back({entry.path().string(), content.size(), sha256_hex(content)});
  }
  EXPECT_EQ(manifest, expected);
  EXPECT_LT(on_this_thread, 0.75 * in_all) << "calling thread " << on_this_thread << " s of " << in_all << " s";
}

// The walk and the digests need no thread but the calling one: where no
// thread can be started, the same link still comes out.
TEST(GenerateManifestLink, NeedsNoThreadOfItsOwn) {
  TempFolder dir;
  const std::string root = dir / "mods";
  for (int i = 0; i < 12; ++i) {
    write_file(root + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i), std::string(i * 20000, 'a' + i));
  }
  // Readable by the unprivileged child.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
  fs::permissions(dir.path(), fs::perms(0755));
  const auto expected = generate_manifest_link(root);
  ASSERT_TRUE(expected.has_value()) << expected.error();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) link_without_threads(root, expected.value());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kThreadsNotRefused) GTEST_SKIP() << "new threads cannot be refused here";
  EXPECT_EQ(WEXITSTATUS(status), kSameLink) << "1: another result, 3: an exception";
}

TEST(GenerateManifestLink, LinkCarriesTheFolderTextAsTyped) {
  TempFolder dir;
  write_file(dir / "mods/a.txt", "abc");
  const std::string typed = dir / "mods/";
  auto link = generate_manifest_link(typed);
  ASSERT_TRUE(link.has_value()) << link.error();
  const std::string json = R"([{"path":")" + dir.path() + R"(/mods/a.txt","size":3,"hash":")" + sha256_hex("abc") + R"("}])";
  EXPECT_EQ(link.value(), encode_share_link(typed, json));
}

}  // namespace
}  // namespace orvik::share
