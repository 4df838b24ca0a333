// SHA-256 of a file on POSIX systems, from libcrypto (OpenSSL's EVP), which
// is loaded on the first digest: a run that makes none loads nothing more.
// The static build links it in instead (QUENDRAL_CRYPTO_LINKED).
#ifndef QUENDRAL_OS_POSIX_DIGEST_H_
#define QUENDRAL_OS_POSIX_DIGEST_H_

#include <string>

#include "os/os.h"

namespace quendral::os {

ErrorNumber DigestFile(const std::string& path, Sha256* digest, FileStamp* opened, FileStamp* read);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_POSIX_DIGEST_H_
