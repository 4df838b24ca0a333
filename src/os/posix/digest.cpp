/*
 * Hashes a regular file block by block and reports its stamp from before the first read and after
 * the last. DigestFile takes its function table from LoadedCrypto, then uses one descriptor for
 * both stamps and the reads. A caller can compare the two stamps to see whether the file changed
 * in between. Failures come back as errno-style numbers, 0 meaning success.
 */
#include "os/posix/digest.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "os/posix/io.h"

namespace quendral::os {

namespace {

#define QUENDRAL_STRINGIFY(x) #x
// The extra macro level expands the argument before # makes it text: a major of 3 gives
// "libcrypto.so.3", where # alone would give the macro's name.
#define QUENDRAL_SONAME(major) "libcrypto.so." QUENDRAL_STRINGIFY(major)

// The EVP calls, from the libcrypto the program was built against.
struct Crypto {
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_MD_CTX_new) new_context = nullptr;
  decltype(&::EVP_MD_CTX_free) free_context = nullptr;
  decltype(&::EVP_DigestInit_ex) init = nullptr;
  decltype(&::EVP_DigestUpdate) update = nullptr;
  decltype(&::EVP_DigestFinal_ex) final = nullptr;
  // `final` answers for the whole table, since LoadedCrypto clears it when another lookup failed.
  bool loaded() const { return final != nullptr; }
};

template <typename Function>
void Find(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(::dlsym(library, name));
}

const Crypto& LoadedCrypto() {
#if defined(QUENDRAL_CRYPTO_LINKED)
  // The static build has libcrypto linked in: no library to load.
  static const Crypto crypto{&::EVP_sha256,        &::EVP_MD_CTX_new,   &::EVP_MD_CTX_free,
                             &::EVP_DigestInit_ex, &::EVP_DigestUpdate, &::EVP_DigestFinal_ex};
  return crypto;
#else
  // Runs once per process, even with several threads calling; a failed load is kept too and not
  // tried again.
  static const Crypto crypto = [] {
    Crypto found;
    void* library = ::dlopen(QUENDRAL_SONAME(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return found;
    Find(library, "EVP_sha256", &found.sha256);
    Find(library, "EVP_MD_CTX_new", &found.new_context);
    Find(library, "EVP_MD_CTX_free", &found.free_context);
    Find(library, "EVP_DigestInit_ex", &found.init);
    Find(library, "EVP_DigestUpdate", &found.update);
    Find(library, "EVP_DigestFinal_ex", &found.final);
    if (!found.sha256 || !found.new_context || !found.free_context || !found.init ||
        !found.update) {
      found.final = nullptr;
    }
    return found;
  }();
  return crypto;
#endif
}

FileStamp StatStamp(const struct stat& info) {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  // The cast precedes the multiplication so that it is done in 64 bits: 2 s and 5 ns give
  // 2000000005.
  stamp.last_write_ns =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.change_ns =
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  return stamp;
}

constexpr std::size_t kBlock = std::size_t{1} << 20;

}  // namespace

ErrorNumber DigestFile(const std::string& path, Sha256* digest, FileStamp* opened,
                       FileStamp* read) {
  const Crypto& crypto = LoadedCrypto();
  if (!crypto.loaded()) return ELIBACC;
  ScopedFd fd(OpenWaitingForLease(path.c_str(), O_RDONLY));
  if (!fd.valid()) return errno;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;  // never read to an end that may not come
  *opened = StatStamp(info);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // The looked-up free function is the deleter, so every return below releases the context.
  std::unique_ptr<EVP_MD_CTX, decltype(crypto.free_context)> context(crypto.new_context(),
                                                                     crypto.free_context);
  if (!context || crypto.init(context.get(), crypto.sha256(), nullptr) != 1) return ENOMEM;
  thread_local std::vector<unsigned char> buffer(kBlock);
  for (off_t at = 0;;) {
    // `at` advances by what arrived, so a short read is harmless: a file of 1 MiB and 10 bytes
    // takes reads of 1048576, 10 and 0.
    const ssize_t n = RetryOnSignal([&] { return ::pread(fd.get(), buffer.data(), kBlock, at); });
    if (n < 0) return errno;
    if (n == 0) break;
    crypto.update(context.get(), buffer.data(), static_cast<std::size_t>(n));
    at += n;
  }
  unsigned int length = 0;
  if (crypto.final(context.get(), digest->data(), &length) != 1 || length != digest->size()) {
    return EIO;
  }
  // Asks the descriptor, not the path, so a file renamed over `path` meanwhile is not stamped by
  // mistake. `*read` is set only on success, `*opened` possibly before a failure.
  if (::fstat(fd.get(), &info) != 0) return errno;
  *read = StatStamp(info);
  return 0;
}

}  // namespace quendral::os
