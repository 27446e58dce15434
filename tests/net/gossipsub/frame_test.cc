// Length-prefixed gossip frames: the 65,536-byte limit on both sides, frames
// split or joined across reads, and malformed prefixes.
#include "net/gossipsub/frame.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::net::gossipsub {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 65,536 = 4 × 128 × 128, so both low groups are 0 with the continuation bit set (0x80, 0x80),
// followed by 0x04. One more byte is refused, and the existing content, {9}, must be left as it
// was with no partial prefix added.
TEST(GossipsubFrame, WriterRefusesOversizedPayload) {
  Bytes out;
  EXPECT_TRUE(append_frame(out, Bytes(kMaxFrame, 1)));
  EXPECT_EQ(out.size(), kMaxFrame + 3);  // 65536 needs a 3-byte prefix
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(out[2], 0x04);
  Bytes refused = {9};
  EXPECT_FALSE(append_frame(refused, Bytes(kMaxFrame + 1, 1)));
  EXPECT_EQ(refused, Bytes{9});
}

// Anything that needs a fourth prefix byte is at least 2^21 = 2,097,152, far over the limit, so it
// is refused as kTooLarge before the fourth byte arrives. A non-minimal prefix is kMalformed, and
// any short input is kNeedMore.
TEST(GossipsubFrame, ReaderOutcomes) {
  struct Case {
    const char* name;
    Bytes input;
    FrameStatus expected;
    // Only read when the expected status is kFrame.
    std::size_t frame_size;  // when expected == kFrame
  };
  Bytes largest;
  append_frame(largest, Bytes(kMaxFrame, 7));
  const Case cases[] = {
      {"empty frame", {0x00}, FrameStatus::kFrame, 0},
      {"one byte", {0x01, 0x42}, FrameStatus::kFrame, 1},
      {"largest frame", largest, FrameStatus::kFrame, kMaxFrame},
      {"65537 announced, refused before its bytes", {0x81, 0x80, 0x04}, FrameStatus::kTooLarge, 0},
      {"fourth prefix byte would be needed", {0x80, 0x80, 0x80}, FrameStatus::kTooLarge, 0},
      {"non-minimal prefix", {0x80, 0x00}, FrameStatus::kMalformed, 0},
      {"prefix cut short", {0x80}, FrameStatus::kNeedMore, 0},
      {"payload cut short", {0x03, 0x01, 0x02}, FrameStatus::kNeedMore, 0},
      {"nothing yet", {}, FrameStatus::kNeedMore, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader;
    reader.feed(c.input);
    Bytes frame;
    EXPECT_EQ(reader.next(frame), c.expected);
    if (c.expected == FrameStatus::kFrame) {
      EXPECT_EQ(frame.size(), c.frame_size);
    }
    if (c.expected == FrameStatus::kTooLarge || c.expected == FrameStatus::kMalformed) {
      // The failure sticks: later bytes do not make the stream usable again.
      reader.feed(Bytes{0x00});
      EXPECT_EQ(reader.next(frame), c.expected);
    }
  }
}

// Feeds the stream in chunks of 1, 2, 7 and all of it, and takes every ready frame after each
// feed. Every chunking must yield the same four frames, stop on kNeedMore rather than an error,
// and leave nothing buffered at the end.
TEST(GossipsubFrame, ReaderJoinsAndSplitsAcrossReads) {
  Bytes stream;
  append_frame(stream, Bytes{1, 2, 3});
  append_frame(stream, Bytes(300, 9));  // two-byte prefix
  append_frame(stream, Bytes{});
  append_frame(stream, Bytes{4});
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    FrameReader reader;
    std::vector<Bytes> frames;
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
      const std::size_t n = std::min(chunk, stream.size() - pos);
      reader.feed(std::span(stream).subspan(pos, n));
      Bytes frame;
      FrameStatus status;
      while ((status = reader.next(frame)) == FrameStatus::kFrame) frames.push_back(frame);
      ASSERT_EQ(status, FrameStatus::kNeedMore);
    }
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], (Bytes{1, 2, 3}));
    EXPECT_EQ(frames[1], Bytes(300, 9));
    EXPECT_TRUE(frames[2].empty());
    EXPECT_EQ(frames[3], Bytes{4});
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

}  // namespace
}  // namespace orvik::net::gossipsub
