// The hidden temporary files ".orvik-part-XXXXXX" that verified copies are
// written into beside their destination, and the record of those in flight,
// so that the end of the program can remove them all. Who calls what:
// copy_and_verify, on whichever worker thread runs its synchronisation, makes
// a TemporaryCopy with create_in() and puts it in place or lets it go; the
// program, once, when it ends (on its main thread, though any thread may),
// calls remove_all_and_refuse(). Every member of TemporaryCopies is safe from
// any thread: creating and recording a file, putting it in place, and
// removing it are each one step under the record's lock, so the end never
// misses a file and, once it has run, nothing is created or renamed into
// place any more.
#ifndef ORVIK_SHARE_TEMPORARY_COPIES_H_
#define ORVIK_SHARE_TEMPORARY_COPIES_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::share {

inline constexpr std::string_view TEMPORARY_COPY_PREFIX = ".orvik-part-";

class TemporaryCopies;

// One temporary file, open for reading and writing (mode 0600 until the
// copy sets its own). Owned by the copy that made it and used on one thread at
// a time. Destroying it closes the file and removes it unless it was put in
// place; the record must outlive it.
class TemporaryCopy {
 public:
  TemporaryCopy(TemporaryCopy&& other) noexcept;
  TemporaryCopy& operator=(TemporaryCopy&&) = delete;
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;
  ~TemporaryCopy();

  int descriptor() const { return fd_; }
  // Renames the file over `destination` (a link standing there is replaced,
  // never written through). False, with the destination untouched and the
  // file gone, when the rename fails or when the program's end already
  // removed the file. Once only.
  bool put_in_place(const std::string& destination);

 private:
  friend class TemporaryCopies;
  TemporaryCopy(TemporaryCopies* record, std::uint64_t id, int fd, std::string path)
      : record_(record), id_(id), fd_(fd), path_(std::move(path)) {}

  TemporaryCopies* record_;
  std::uint64_t id_;
  int fd_;
  std::string path_;
};

class TemporaryCopies {
 public:
  TemporaryCopies() = default;
  TemporaryCopies(const TemporaryCopies&) = delete;
  TemporaryCopies& operator=(const TemporaryCopies&) = delete;

  // Creates a new temporary file in `folder` ("" is not a folder; pass ".")
  // and records it. Nothing when the file cannot be created, or once
  // remove_all_and_refuse() has run.
  std::optional<TemporaryCopy> create_in(const std::string& folder);
  // Removes every recorded file from the file system and refuses new ones
  // from now on; a copy still writing keeps writing into its removed file,
  // and its put_in_place() fails. Nothing else is touched.
  void remove_all_and_refuse();

 private:
  friend class TemporaryCopy;
  // Removes the file of `id` if it is still recorded. Takes the lock.
  void discard(std::uint64_t id);

  std::mutex mutex_;
  bool refusing_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::string> in_flight_;  // id -> path
};

// The process-wide record, used by copy_and_verify; never destroyed, so
// copies may still use it while the process exits.
TemporaryCopies& temporary_copies_in_flight();

}  // namespace orvik::share

#endif  // ORVIK_SHARE_TEMPORARY_COPIES_H_
