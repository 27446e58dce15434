/*
 * Writes length-prefixed frames and splits a received byte stream back into them. feed() appends
 * to a buffer, and next() parses the varint prefix at consumed_ and copies out a whole frame; a
 * bad prefix sets failure_ for good.
 */
#include "net/gossipsub/frame.h"

namespace orvik::net::gossipsub {
namespace {

// kMaxFrame < 2^21, so a valid prefix has at most three bytes.
constexpr std::size_t kMaxPrefixBytes = 3;

}  // namespace

bool append_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> payload) {
  // This is checked before anything is written, so a refused payload leaves out untouched.
  if (payload.size() > kMaxFrame) return false;
  std::size_t length = payload.size();
  // kMaxFrame itself, 65536, is written as 0x80 0x80 0x04.
  while (length >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(length | 0x80));
    length >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
  // After a failure, new bytes are dropped, since next() only repeats the failure.
  if (failure_ != FrameStatus::kNeedMore) return;
  // Consumed bytes are erased only once they make up at least half the buffer, so the erase is not
  // paid on every feed.
  if (consumed_ > 0 && consumed_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

FrameStatus FrameReader::next(std::vector<std::uint8_t>& frame) {
  if (failure_ != FrameStatus::kNeedMore) return failure_;
  const std::size_t available = buffer_.size() - consumed_;
  std::size_t length = 0;
  std::size_t prefix = 0;
  for (;;) {
    if (prefix == available) return FrameStatus::kNeedMore;
    const std::uint8_t b = buffer_[consumed_ + prefix];
    length |= static_cast<std::size_t>(b & 0x7f) << (7 * prefix);
    ++prefix;
    if ((b & 0x80) == 0) {
      if (prefix > 1 && b == 0) {
        failure_ = FrameStatus::kMalformed;
        return failure_;
      }
      break;
    }
    // A third byte that still continues means a length of at least 2^21, over kMaxFrame, so it is
    // refused without waiting.
    if (prefix == kMaxPrefixBytes) {
      failure_ = FrameStatus::kTooLarge;
      return failure_;
    }
  }
  if (length > kMaxFrame) {
    failure_ = FrameStatus::kTooLarge;
    return failure_;
  }
  // consumed_ stays put, so the next call parses the prefix again once more bytes arrive.
  if (available - prefix < length) return FrameStatus::kNeedMore;
  const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_ + prefix);
  frame.assign(begin, begin + static_cast<std::ptrdiff_t>(length));
  consumed_ += prefix + length;
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  }
  return FrameStatus::kFrame;
}

}  // namespace orvik::net::gossipsub
