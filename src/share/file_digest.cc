/*
 * Computes the SHA-256 of a file or open descriptor by streaming reads through one heap buffer
 * into an OpenSSL digest context, then returns the digest as hex. calcular_sha256_arquivo opens
 * the path read-only, hints sequential access and hands the descriptor to sha256_of_descriptor,
 * then closes it whether or not hashing succeeded.
 */
#include "share/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

#include "base/hex.h"

namespace orvik::share {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

base::expected<std::string, std::error_code> sha256_of_descriptor(int fd) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return base::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  auto buffer = std::make_unique<unsigned char[]>(HASH_BUFFER_SIZE);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), HASH_BUFFER_SIZE);
    if (n < 0) {
      if (errno == EINTR) continue;  // a signal, not a read error
      return base::unexpected(last_error());
    }
    // A read of zero bytes is end of file, so an empty file leaves the context untouched and
    // finishes as the digest of no input.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return base::to_hex(std::span<const std::uint8_t>(digest, len));
}

base::expected<std::string, std::error_code> calcular_sha256_arquivo(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::unexpected(last_error());
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The result is held so that the descriptor can be closed before either the digest or the read
  // error is returned.
  auto result = sha256_of_descriptor(fd);
  ::close(fd);
  return result;
}

}  // namespace orvik::share
