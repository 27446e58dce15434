/*
 * Round-trips HandOver values through hand_over_variant and hand_over_from_variant, a GVariant
 * form of the arguments, the working directory and the token. The argument-count and text-byte
 * limits must be carried exactly at the edge and refused one past it. Variants of any other type,
 * including strings in place of byte texts, decode to nullopt.
 */
#include <gtest/gtest.h>

#include "shell/hand_over_variant.h"

namespace orvik::shell {
namespace {

// Reads back what `value` (a floating reference, sunk here) holds.
std::optional<HandOver> read_back(GVariant* value) {
  // Sinking makes the floating reference owned, so the unref below frees the value whether or not
  // decoding succeeded.
  g_variant_ref_sink(value);
  std::optional<HandOver> out = hand_over_from_variant(value);
  g_variant_unref(value);
  return out;
}

// Gives args empty arguments, with the first one filling the text budget. With cwd "/" and
// text_bytes 10, args[0] gets 9 bytes, so all texts total exactly text_bytes. args must be at
// least 1 and text_bytes at least 1.
HandOver with_texts(std::size_t args, std::size_t text_bytes) {
  HandOver h{std::vector<std::string>(args), "/", ""};
  h.args[0] = std::string(text_bytes - h.cwd.size(), 'a');
  return h;
}

TEST(HandOverVariant, CarriesEveryByteUpToTheLimits) {
  const HandOver cases[] = {
      {{"/usr/bin/orvik_launcher", "orvik-p2p://abcd"}, "/home/user", "wl-token"},
      {{"orvik", "", "--", std::string("\xff\xfe\0z", 4)}, "/d\xc3(", "x_TIME1"},
      {{}, "", ""},
      with_texts(kHandOverMaxArgs, kHandOverMaxBytes),
  };
  for (const auto& c : cases) EXPECT_EQ(read_back(hand_over_variant(c)), c) << c.args.size();
}

TEST(HandOverVariant, RefusesOtherTypesAndWhatIsOverTheLimits) {
  // 5 + 1 + (limit - 5) bytes.
  const HandOver token_over{{"orvik"}, "/", std::string(kHandOverMaxBytes - 5, 't')};
  struct Case {
    const char* name;
    GVariant* value;
  };
  const Case cases[] = {
      {"an argument too many", hand_over_variant(with_texts(kHandOverMaxArgs + 1, 10))},
      {"a byte of text too many, in one argument", hand_over_variant(with_texts(2, kHandOverMaxBytes + 1))},
      {"a byte of text too many, over every field", hand_over_variant(token_over)},
      {"texts as strings", g_variant_new_parsed("(['orvik'], b'/', b'')")},
      {"a lone string", g_variant_new_string("orvik-p2p://6162")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back(c.value), std::nullopt) << c.name;
}

}  // namespace
}  // namespace orvik::shell
