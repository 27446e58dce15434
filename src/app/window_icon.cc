#include "app/window_icon.h"

#include <array>
#include <cstdint>

namespace orvik::app {

namespace {

constexpr int kSide = 32;

// A teal ring (the "O") on a dark square.
constexpr std::array<std::uint8_t, kSide * kSide * 4> make_icon() {
  std::array<std::uint8_t, kSide * kSide * 4> px{};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const int dx = 2 * x + 1 - kSide, dy = 2 * y + 1 - kSide;
      const int r2 = dx * dx + dy * dy;  // squared distance from the centre, doubled units
      const bool ring = r2 >= 14 * 14 && r2 <= 26 * 26;
      const std::size_t i = static_cast<std::size_t>(y * kSide + x) * 4;
      px[i + 0] = ring ? 0x2E : 0x14;
      px[i + 1] = ring ? 0xC4 : 0x1A;
      px[i + 2] = ring ? 0xB6 : 0x22;
      px[i + 3] = 0xFF;
    }
  }
  return px;
}

constexpr auto kIconPixels = make_icon();

}  // namespace

shell::Icon window_icon() {
  return shell::Icon{std::span<const std::uint8_t>(kIconPixels), kSide, kSide};
}

}  // namespace orvik::app
