// The calls that publishing a file is made of, on Windows, to their
// contracts in os.h: the Env's calls of the same names.
#ifndef QUENDRAL_OS_WINDOWS_FILES_H_
#define QUENDRAL_OS_WINDOWS_FILES_H_

#include <memory>
#include <string>

#include "os/os.h"

namespace quendral::os {

ErrorNumber StatFile(const std::string& path, FileStatus* status);
ErrorNumber OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file);
ErrorNumber RenameFile(const std::string& from, const std::string& to);
ErrorNumber RemoveFile(const std::string& path);
ErrorNumber TakeTurn(const std::string& name, double wait_seconds, std::unique_ptr<Held>* turn);

}  // namespace quendral::os

#endif  // QUENDRAL_OS_WINDOWS_FILES_H_
