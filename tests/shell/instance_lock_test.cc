#include <gtest/gtest.h>

#include <cstdint>

#include "shell/instance_lock.h"

namespace orvik::shell {
namespace {

std::string u32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

std::string text(const std::string& t) { return u32(static_cast<std::uint32_t>(t.size())) + t; }

TEST(HandOverWire, CarriesEveryByteOfTheHandOver) {
  const HandOver cases[] = {
      {{"/usr/bin/orvik_launcher", "orvik-p2p://abcd"}, "/home/user", "wl-token"},
      {{"/usr/bin/orvik_launcher", "--", "orvik-p2p://abcd"}, "/", ""},
      {{"orvik", "", "-x", "--flag", std::string("\xff\xfe\0z", 4), "a b"}, "/d\xc3(", "x_TIME1"},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    HandOver back;
    ASSERT_TRUE(decode_hand_over(encode_hand_over(c), back)) << c.args.size();
    EXPECT_EQ(back, c);
  }
}

TEST(HandOverWire, LaysOutMagicVersionDirectoryTokenArguments) {
  const std::string expected = std::string("ORVH") + u32(2) + text("/cwd") + text("tok") + u32(2) +
                               text("orvik") + text("");
  EXPECT_EQ(encode_hand_over({{"orvik", ""}, "/cwd", "tok"}), expected);
}

TEST(HandOverWire, RefusesDamagedAndForeignBodies) {
  const std::string good = encode_hand_over({{"orvik", "orvik-p2p://abcd"}, "/home/user", "tok"});
  HandOver back;
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(decode_hand_over(good.substr(0, cut), back)) << "cut at " << cut;
  }
  const std::string after_magic = good.substr(8);
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"a byte too many", good + "x"},
      {"another magic", "ORVh" + good.substr(4)},
      {"version 1's layout", u32(2) + text("/home/user") + text("orvik")},
      {"version 3", "ORVH" + u32(3) + after_magic},
      {"too many arguments", "ORVH" + u32(2) + text("/") + text("") + u32(4097)},
      {"a length past the end", "ORVH" + u32(2) + u32(0xFFFFFFFF)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_hand_over(c.body, back)) << c.name;
}

}  // namespace
}  // namespace orvik::shell
