/*
 * Keeps a map from id to path of every temporary file that create_in made, guarded by one mutex,
 * so that remove_all_and_refuse can unlink them all. Each TemporaryCopy holds its id. Its record
 * pointer is cleared once put_in_place has run, so after that its destructor only closes the
 * descriptor.
 */
#include "share/temporary_copies.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "share/path_text.h"

namespace orvik::share {

TemporaryCopy::TemporaryCopy(TemporaryCopy&& other) noexcept
    : record_(other.record_), id_(other.id_), fd_(other.fd_), path_(std::move(other.path_)) {
  // With the pointer and the descriptor cleared, the moved-from copy's destructor has nothing to
  // discard or close, so the file is removed and closed once only.
  other.record_ = nullptr;
  other.fd_ = -1;
}

TemporaryCopy::~TemporaryCopy() {
  // record_ is null after any put_in_place, whatever the result. Otherwise discard unlinks the
  // file only if the record still lists it.
  if (record_) record_->discard(id_);
  if (fd_ >= 0) ::close(fd_);
}

bool TemporaryCopy::put_in_place(const std::string& destination) {
  if (!record_) return false;
  std::lock_guard lock(record_->mutex_);
  // Not recorded any more: the end of the program removed it.
  if (record_->in_flight_.erase(id_) == 0) return false;
  // The id is erased under the lock before the rename. So remove_all_and_refuse has either already
  // unlinked the file, and erase returned 0, or it waits and finds nothing to unlink.
  if (::rename(path_.c_str(), destination.c_str()) == 0) {
    record_ = nullptr;
    return true;
  }
  ::unlink(path_.c_str());
  record_ = nullptr;
  return false;
}

std::optional<TemporaryCopy> TemporaryCopies::create_in(const std::string& folder) {
  std::string path = join_path(folder, std::string(TEMPORARY_COPY_PREFIX) + "XXXXXX");
  std::lock_guard lock(mutex_);
  if (refusing_) return std::nullopt;
  // mkostemp replaces the six X's in place with a unique name and opens the file. Holding the lock
  // makes creating and recording one step against remove_all_and_refuse.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::uint64_t id = next_id_++;
  in_flight_.emplace(id, path);
  return TemporaryCopy(this, id, fd, std::move(path));
}

void TemporaryCopies::remove_all_and_refuse() {
  std::lock_guard lock(mutex_);
  refusing_ = true;
  for (const auto& [id, path] : in_flight_) ::unlink(path.c_str());
  in_flight_.clear();
}

void TemporaryCopies::discard(std::uint64_t id) {
  // Removed and forgotten in one step: once forgotten, the end of the program
  // no longer looks for it.
  std::lock_guard lock(mutex_);
  const auto it = in_flight_.find(id);
  if (it == in_flight_.end()) return;
  ::unlink(it->second.c_str());
  in_flight_.erase(it);
}

TemporaryCopies& temporary_copies_in_flight() {
  static TemporaryCopies* const record = new TemporaryCopies();
  return *record;
}

}  // namespace orvik::share
