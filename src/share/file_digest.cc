#include "share/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace orvik::share {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

FileDigest sha256_of_descriptor(int fd) {
  FileDigest result;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    result.error = std::make_error_code(std::errc::not_enough_memory);
    return result;
  }
  auto buffer = std::make_unique<unsigned char[]>(HASH_BUFFER_SIZE);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), HASH_BUFFER_SIZE);
    if (n < 0) {
      if (errno == EINTR) continue;  // a signal, not a read error
      result.error = last_error();
      return result;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  result.hex.reserve(64);
  for (unsigned int i = 0; i < len; ++i) {
    result.hex.push_back(kHex[digest[i] >> 4]);
    result.hex.push_back(kHex[digest[i] & 0xF]);
  }
  return result;
}

FileDigest calcular_sha256_arquivo(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    FileDigest result;
    result.error = last_error();
    return result;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  FileDigest result = sha256_of_descriptor(fd);
  ::close(fd);
  return result;
}

}  // namespace orvik::share
