#include "os/os.h"

namespace quendral::os {

namespace {

Env* g_env = nullptr;  // nullptr: the platform's own

}  // namespace

Env& CurrentEnv() { return g_env != nullptr ? *g_env : PlatformEnv(); }

Env* SetEnv(Env* env) {
  Env* previous = &CurrentEnv();
  g_env = env;
  return previous;
}

bool IsExistingFile(const EntryInfo& entry) { return entry.found && !entry.IsDirectory(); }

bool IsExistingFile(const std::string& path) {
  EntryInfo entry;
  return CurrentEnv().LookUp(path, &entry) == 0 && IsExistingFile(entry);
}

}  // namespace quendral::os
