// Scratch folders and file helpers for the share tests: each TempFolder is a
// fresh folder under /tmp removed with everything in it when it goes away.
#ifndef ORVIK_TESTS_SHARE_SHARE_FIXTURE_H_
#define ORVIK_TESTS_SHARE_SHARE_FIXTURE_H_

#include <openssl/sha.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "base/hex.h"

namespace orvik::share::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = "/tmp/orvik-share-test-XXXXXX";
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole file read in one go (the large fixture files make a character-wise
// read slow); empty when it cannot be read.
inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string out(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

inline std::string sha256_hex(const std::string& content) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  return base::to_hex(std::span<const std::uint8_t>(digest, SHA256_DIGEST_LENGTH));
}

// Every path below `root` (files, folders, links), relative to it, sorted.
inline std::vector<std::string> tree_listing(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(std::filesystem::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvik::share::testing

#endif  // ORVIK_TESTS_SHARE_SHARE_FIXTURE_H_
