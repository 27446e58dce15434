// Stand-in for libFuzzer's driver in ordinary builds: feeds a target its seed
// files, then random mutations of them for a bounded time, so every decoder's
// fuzz target also runs as a quick test. Usage: target [--seconds N] [dir...]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Each fuzz program linked with this driver defines this entry; main calls it with a pointer and a
// length and ignores what it returns.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Reads each entry of every named directory whole, in binary, as one seed. A path that is not a
// directory is skipped, and listing errors land in `ec` instead of throwing.
std::vector<std::vector<std::uint8_t>> load_seeds(const std::vector<std::string>& dirs) {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  // With no seeds at all, one empty input is used. Without it, `rng() % seeds.size()` in main
  // would divide by zero.
  if (seeds.empty()) seeds.emplace_back();
  return seeds;
}

// Applies one random edit of six kinds: flip one bit, overwrite one byte, insert a byte, erase a
// byte, truncate, or append 1 to 16 random bytes.
void mutate(std::vector<std::uint8_t>& input, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int> byte(0, 255);
  // Returns an index in [0, n), and 0 when n is 0, so an empty input never reaches `% 0`.
  auto pos = [&](std::size_t n) { return n == 0 ? 0 : rng() % n; };
  switch (kind(rng)) {
    case 0:
      if (!input.empty()) input[pos(input.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      break;
    case 1:
      if (!input.empty()) input[pos(input.size())] = static_cast<std::uint8_t>(byte(rng));
      break;
    case 2:
      // Uses size + 1 so that the new byte can also land after the last one.
      input.insert(input.begin() + pos(input.size() + 1), static_cast<std::uint8_t>(byte(rng)));
      break;
    case 3:
      if (!input.empty()) input.erase(input.begin() + pos(input.size()));
      break;
    case 4:
      // The new length runs from 0 to the current size; for a 5-byte input that is 0..5, so the
      // input may stay whole.
      input.resize(pos(input.size() + 1));
      break;
    default: {
      const std::size_t n = 1 + rng() % 16;
      for (std::size_t i = 0; i < n; ++i) input.push_back(static_cast<std::uint8_t>(byte(rng)));
    }
  }
}

}  // namespace

// "--seconds N" sets the run time, 2 by default. Every other argument is a seed directory,
// including a trailing "--seconds" that has no value.
int main(int argc, char** argv) {
  double seconds = 2;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      // atof gives 0 for text that is not a number, which leaves only the plain seed pass.
      seconds = std::atof(argv[++i]);
    } else {
      dirs.emplace_back(argv[i]);
    }
  }
  const auto seeds = load_seeds(dirs);
  // Every seed runs once unchanged before any mutation.
  for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());

  // A fixed seed makes each run draw the same input sequence; only how far it gets depends on
  // speed.
  std::mt19937_64 rng(0x0b5e55ed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t runs = seeds.size();
  while (std::chrono::steady_clock::now() < deadline) {
    // Mutates a fresh copy of a random seed 1 to 8 times, so edits never build up across
    // iterations.
    auto input = seeds[rng() % seeds.size()];
    const int rounds = 1 + static_cast<int>(rng() % 8);
    for (int r = 0; r < rounds; ++r) mutate(input, rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  // The count covers the seed pass plus every mutated input.
  std::printf("replayed %zu inputs\n", runs);
  return 0;
}
