/*
 * Encodes and decodes the lock-socket body of a hand-over, and rebuilds one length-prefixed
 * message from a byte stream. hand_over_message prefixes encode_hand_over's body with its length.
 * HandOverReader::feed gathers the four length bytes, refuses an oversized length, collects
 * exactly that many body bytes, then finish_body passes them to decode_hand_over. The decoder
 * fills a local value and touches the caller's only on success.
 */
#include "shell/hand_over_wire.h"

#include <algorithm>

namespace orvik::shell {

namespace {

constexpr std::size_t kLengthBytes = 4;

void put_u32(std::string& out, std::uint32_t v) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (std::size_t i = 0; i < kLengthBytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t u32_at(std::string_view in, std::size_t pos) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < kLengthBytes; ++i) {
    v |= std::uint32_t(static_cast<unsigned char>(in[pos + i])) << (8 * i);
  }
  return v;
}

bool get_u32(std::string_view in, std::size_t& pos, std::uint32_t& v) {
  // Testing pos against the size first keeps size minus pos from wrapping around.
  if (pos > in.size() || in.size() - pos < kLengthBytes) return false;
  v = u32_at(in, pos);
  pos += kLengthBytes;
  return true;
}

void put_text(std::string& out, const std::string& text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

bool get_text(std::string_view in, std::size_t& pos, std::string& text) {
  std::uint32_t len = 0;
  // After get_u32, pos is within the input, so a length longer than the bytes left fails here
  // instead of letting substr cut it short.
  if (!get_u32(in, pos, len) || in.size() - pos < len) return false;
  text.assign(in.substr(pos, len));
  pos += len;
  return true;
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  std::string out(kHandOverMagic, sizeof kHandOverMagic);
  put_u32(out, kHandOverVersion);
  put_text(out, hand_over.cwd);
  put_text(out, hand_over.activation_token);
  put_u32(out, static_cast<std::uint32_t>(hand_over.args.size()));
  for (const auto& a : hand_over.args) put_text(out, a);
  return out;
}

bool decode_hand_over(std::string_view body, HandOver& hand_over) {
  std::size_t pos = sizeof kHandOverMagic;
  std::uint32_t version = 0, count = 0;
  HandOver got;
  // On a short body, substr returns fewer than four bytes, so the magic comparison fails. The
  // count is capped before the resize, so a claimed count can never force a huge allocation.
  if (body.substr(0, sizeof kHandOverMagic) != std::string_view(kHandOverMagic, sizeof kHandOverMagic) ||
      !get_u32(body, pos, version) || version != kHandOverVersion ||
      !get_text(body, pos, got.cwd) || !get_text(body, pos, got.activation_token) ||
      !get_u32(body, pos, count) || count > kHandOverMaxArgs) {
    return false;
  }
  got.args.resize(count);
  for (auto& a : got.args) {
    if (!get_text(body, pos, a)) return false;
  }
  // Bytes left after the last argument refuse the body; the byte limit can only be checked once
  // every text is read.
  if (pos != body.size() || !within_hand_over_limits(got)) return false;
  hand_over = std::move(got);
  return true;
}

std::string hand_over_message(const HandOver& hand_over) {
  const std::string body = encode_hand_over(hand_over);
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

HandOverReader::State HandOverReader::feed(std::string_view bytes) {
  while (!bytes.empty() && state_ == State::kReading) {
    if (length_.size() < kLengthBytes) {
      const std::size_t n = std::min(kLengthBytes - length_.size(), bytes.size());
      length_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (length_.size() < kLengthBytes) break;
      body_size_ = u32_at(length_, 0);
      if (body_size_ > kHandOverMaxBody) {
        state_ = State::kRefused;
        break;
      }
    } else {
      // The body never grows past body_size_, so this difference stays non-negative.
      const std::size_t n = std::min<std::size_t>(body_size_ - body_.size(), bytes.size());
      body_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
    // This also runs right after a zero length, so an empty body is decoded at once and refused.
    if (body_.size() == body_size_) finish_body();
  }
  // Extra bytes that arrive in the same piece as a finished message refuse it.
  if (!bytes.empty() && state_ == State::kComplete) state_ = State::kRefused;
  if (state_ == State::kRefused) hand_over_ = {};
  return state_;
}

HandOverReader::State HandOverReader::end() {
  if (state_ == State::kReading) state_ = State::kRefused;
  return state_;
}

void HandOverReader::finish_body() {
  state_ = decode_hand_over(body_, hand_over_) ? State::kComplete : State::kRefused;
  // Swapping with an empty string frees the body's memory, not just its contents.
  std::string().swap(body_);
}

}  // namespace orvik::shell
