/*
 * Holds one RunSettings for the whole process, built on first call.
 */
#include "filespec/run_settings.h"

namespace quendral {

RunSettings& Settings() {
  static RunSettings settings;
  return settings;
}

}  // namespace quendral
