// Build step: compresses one file with brotli (quality 11) and writes a C++
// source that defines the compressed bytes and the plain size under the given
// symbol prefix. Usage: embed_brotli <input> <output.cc> <Symbol>
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <input> <output.cc> <Symbol>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed_brotli: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(plain.size()) + 64);
  std::size_t packed_size = packed.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                             &packed_size, packed.data())) {
    std::fprintf(stderr, "embed_brotli: compression failed\n");
    return 1;
  }
  std::ostringstream out;
  const std::string symbol = argv[3];
  out << "// Generated at build time from " << argv[1] << "; do not edit.\n"
      << "#include <cstddef>\n#include <cstdint>\n\n"
      << "namespace orvik::app::embedded {\n\n"
      << "extern const std::uint8_t k" << symbol << "Brotli[];\n"
      << "extern const std::size_t k" << symbol << "BrotliSize;\n"
      << "extern const std::size_t k" << symbol << "PlainSize;\n\n"
      << "const std::uint8_t k" << symbol << "Brotli[] = {";
  for (std::size_t i = 0; i < packed_size; ++i) {
    out << (i % 16 == 0 ? "\n   " : "") << ' ' << static_cast<unsigned>(packed[i]) << ',';
  }
  out << "\n};\n"
      << "const std::size_t k" << symbol << "BrotliSize = " << packed_size << ";\n"
      << "const std::size_t k" << symbol << "PlainSize = " << plain.size() << ";\n\n"
      << "}  // namespace orvik::app::embedded\n";
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  return file ? 0 : 1;
}
