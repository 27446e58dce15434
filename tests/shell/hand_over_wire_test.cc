/*
 * Pins down the version-2 hand-over body: the magic ORVH, a 32-bit version, the working directory,
 * the activation token, then an argument count and the arguments. Each text is a 32-bit
 * little-endian length followed by its bytes. encode_hand_over and decode_hand_over must
 * round-trip every byte up to the argument and byte limits, and refuse damaged, foreign or
 * over-limit bodies. hand_over_message prefixes a body with its length. HandOverReader assembles
 * one such message from pieces of any size, ending Complete, Reading or Refused.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "shell/hand_over_wire.h"

namespace orvik::shell {
namespace {

// Little-endian, so 258 becomes the bytes 2, 1, 0, 0.
std::string u32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

std::string text(const std::string& t) { return u32(static_cast<std::uint32_t>(t.size())) + t; }

// Magic plus version 2, the eight bytes every valid body begins with.
std::string header() { return "ORVH" + u32(2); }

std::string message_of(const std::string& body) { return u32(static_cast<std::uint32_t>(body.size())) + body; }

// `count` empty arguments, each with its length present.
std::string empty_args(std::uint32_t count) {
  std::string out = u32(count);
  for (std::uint32_t i = 0; i < count; ++i) out += text("");
  return out;
}

// Fills the byte budget that all texts share. args[0] gets kHandOverMaxBytes minus 10 for
// "/home/user" and 3 for "tok", and every other argument stays empty.
HandOver at_the_limits() {
  HandOver h{std::vector<std::string>(kHandOverMaxArgs), "/home/user", "tok"};
  h.args[0] = std::string(kHandOverMaxBytes - h.cwd.size() - h.activation_token.size(), 'a');
  return h;
}

TEST(HandOverWire, CarriesEveryByteOfTheHandOver) {
  const HandOver cases[] = {
      {{"/usr/bin/orvik_launcher", "orvik-p2p://abcd"}, "/home/user", "wl-token"},
      {{"/usr/bin/orvik_launcher", "--", "orvik-p2p://abcd"}, "/", ""},
      {{"orvik", "", "-x", "--flag", std::string("\xff\xfe\0z", 4), "a b"}, "/d\xc3(", "x_TIME1"},
      {{}, "", ""},
      at_the_limits(),
  };
  for (const auto& c : cases) {
    HandOver back;
    ASSERT_TRUE(decode_hand_over(encode_hand_over(c), back)) << c.args.size();
    EXPECT_EQ(back, c);
  }
  // Even at both limits, the encoded body must fit within the largest body the reader will accept.
  EXPECT_LE(encode_hand_over(at_the_limits()).size(), kHandOverMaxBody);
}

TEST(HandOverWire, LaysOutMagicVersionDirectoryTokenArguments) {
  const std::string expected = header() + text("/cwd") + text("tok") + u32(2) + text("orvik") + text("");
  EXPECT_EQ(encode_hand_over({{"orvik", ""}, "/cwd", "tok"}), expected);
  EXPECT_EQ(hand_over_message({{"orvik", ""}, "/cwd", "tok"}), message_of(expected));
}

TEST(HandOverWire, RefusesDamagedForeignAndOverLimitBodies) {
  const std::string good = encode_hand_over({{"orvik", "orvik-p2p://abcd"}, "/home/user", "tok"});
  HandOver back;
  // Each strict prefix must fail, so no field can end early unnoticed.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(decode_hand_over(good.substr(0, cut), back)) << "cut at " << cut;
  }
  // Drops the magic and version, leaving the fields to reuse after another version number.
  const std::string after_magic = good.substr(8);
  // kHandOverMaxBytes of argument text plus the one-byte directory comes to one byte over the
  // total.
  const std::string one_byte_over(kHandOverMaxBytes, 'a');  // beside the cwd "/"
  struct Case {
    const char* name;
    std::string body;
  };
  // The last two cases announce 0xFFFFFFFF with none of the promised bytes behind them; both must
  // be refused.
  const Case cases[] = {
      {"a byte too many", good + "x"},
      {"another magic", "ORVh" + good.substr(4)},
      {"version 1's layout", u32(2) + text("/home/user") + text("orvik")},
      {"version 3", "ORVH" + u32(3) + after_magic},
      {"too many arguments, every one present", header() + text("/") + text("") + empty_args(4097)},
      {"texts a byte over the limit", header() + text("/") + text("") + u32(1) + text(one_byte_over)},
      {"a length past the end", header() + u32(0xFFFFFFFF)},
      {"a count of 4 Gi arguments, none present", header() + text("/") + text("") + u32(0xFFFFFFFF)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_hand_over(c.body, back)) << c.name;
  // The same bodies within the limits are taken: only the limit refuses them.
  EXPECT_TRUE(decode_hand_over(header() + text("/") + text("") + empty_args(4096), back));
  // One 'a' fewer brings the texts, with the directory, to exactly kHandOverMaxBytes, which is
  // accepted. Both limits are therefore inclusive.
  EXPECT_TRUE(decode_hand_over(header() + text("/") + text("") + u32(1) + text(one_byte_over.substr(1)), back));
}

using State = HandOverReader::State;

TEST(HandOverReader, TakesOneWholeValidMessageInAnyPieces) {
  const HandOver hand_over{{"orvik", "orvik-p2p://6162"}, "/home/user", "tok"};
  const std::string message = hand_over_message(hand_over);
  // Three empty arguments make a valid body. With an x appended it must fail to decode, even
  // though its length prefix matches.
  const std::string long_body = header() + text("/") + text("") + empty_args(3);
  struct Case {
    const char* name;
    std::string input;
    bool sender_stops;  // end() after the input
    State expected;
  };
  // The reader stays Reading while more bytes could complete a message, and end() turns an
  // unfinished read into Refused. A length of zero, or one over kHandOverMaxBody, is refused as
  // soon as its four bytes arrive. Exactly kHandOverMaxBody keeps reading.
  const Case cases[] = {
      {"a whole message", message, false, State::kComplete},
      {"a whole message, then the sender stops", message, true, State::kComplete},
      {"nothing yet", "", false, State::kReading},
      {"part of the length", message.substr(0, 3), false, State::kReading},
      {"the length alone", message.substr(0, 4), false, State::kReading},
      {"all but the last byte", message.substr(0, message.size() - 1), false, State::kReading},
      {"nothing, then the sender stops", "", true, State::kRefused},
      {"a body cut short, then the sender stops", message.substr(0, message.size() - 1), true,
       State::kRefused},
      {"a byte past the message", message + "x", false, State::kRefused},
      {"a length of 4 GiB", u32(0xFFFFFFFF), false, State::kRefused},
      {"a length one past the longest body", u32(kHandOverMaxBody + 1), false, State::kRefused},
      {"the longest body's length", u32(kHandOverMaxBody), false, State::kReading},
      {"a length of zero", u32(0), false, State::kRefused},
      {"a whole body that does not decode", message_of(long_body + "x"), false, State::kRefused},
      {"too many arguments, every one present",
       message_of(header() + text("/") + text("") + empty_args(4097)), false, State::kRefused},
  };
  for (const auto& c : cases) {
    // At once, and a byte at a time: the same outcome.
    for (const bool bytewise : {false, true}) {
      HandOverReader reader;
      if (bytewise) {
        // One byte at a time also splits the length prefix, so the reader must keep partial prefix
        // bytes between calls.
        for (char b : c.input) reader.feed(std::string_view(&b, 1));
      } else {
        reader.feed(c.input);
      }
      if (c.sender_stops) reader.end();
      EXPECT_EQ(reader.state(), c.expected) << c.name << (bytewise ? ", a byte at a time" : ", at once");
      if (c.expected == State::kComplete) {
        // take() yields the decoded hand-over once the state is Complete.
        EXPECT_EQ(reader.take(), hand_over) << c.name;
      }
    }
  }
}

TEST(HandOverReader, StaysRefusedWhateverFollows) {
  HandOverReader reader;
  // Once refused, a valid message fed afterwards changes nothing, and end() leaves the reader
  // refused; feed and end both return the state.
  reader.feed(u32(0xFFFFFFFF));
  EXPECT_EQ(reader.feed(hand_over_message({{"orvik"}, "/", ""})), State::kRefused);
  EXPECT_EQ(reader.end(), State::kRefused);
}

}  // namespace
}  // namespace orvik::shell
