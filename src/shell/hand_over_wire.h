// The wire form of one hand-over on the lock socket (instance_lock.h), its
// writer, and the reader that the running instance feeds as bytes arrive.
// Plain functions and a plain value type; errors are values. A message is a
// u32 body length, then the body; the running instance answers one byte,
// kHandOverTaken or kHandOverRefused. The body, every integer u32
// little-endian and every text a u32 length and its bytes as they are:
//   magic "ORVH", version 2,
//   the working directory, the activation token,
//   the argument count, then each argument.
// (Version 1 had no magic, version or token.) A body with another magic or
// version, cut short, with bytes left over, or beyond the hand-over limits
// (hand_over.h) is refused whole.
#ifndef ORVIK_SHELL_HAND_OVER_WIRE_H_
#define ORVIK_SHELL_HAND_OVER_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/hand_over.h"

namespace orvik::shell {

inline constexpr char kHandOverMagic[4] = {'O', 'R', 'V', 'H'};
inline constexpr std::uint32_t kHandOverVersion = 2;
inline constexpr char kHandOverTaken = 1;
inline constexpr char kHandOverRefused = 0;
// The longest body of a hand-over within the limits: magic, version, two
// text lengths, the count, one length an argument, and the texts.
inline constexpr std::size_t kHandOverMaxBody = 5 * 4 + 4 * kHandOverMaxArgs + kHandOverMaxBytes;

std::string encode_hand_over(const HandOver& hand_over);
bool decode_hand_over(std::string_view body, HandOver& hand_over);
// The whole message: the body's length, then the body.
std::string hand_over_message(const HandOver& hand_over);

// Reads one message from the bytes of one connection, in whatever pieces
// they come. It keeps no more than the length a message announced, and
// refuses a length over kHandOverMaxBody as soon as it has the four bytes
// that say it, before it keeps anything of the body.
class HandOverReader {
 public:
  enum class State { kReading, kComplete, kRefused };

  // The next bytes from the sender. Bytes past the end of the message refuse
  // it; once refused, nothing more is looked at.
  State feed(std::string_view bytes);
  // The sender has stopped: a message not yet whole is refused.
  State end();
  State state() const { return state_; }
  // The hand-over, once kComplete; moved out.
  HandOver take() { return std::move(hand_over_); }

 private:
  void finish_body();

  State state_ = State::kReading;
  std::string length_;  // the first bytes, until there are four
  std::uint32_t body_size_ = 0;
  std::string body_;
  HandOver hand_over_;
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_HAND_OVER_WIRE_H_
