// RunSettings: the run-wide values read from the command line and the
// filespec's options.
#ifndef QUENDRAL_FILESPEC_RUN_SETTINGS_H_
#define QUENDRAL_FILESPEC_RUN_SETTINGS_H_

#include <string>

namespace quendral {

struct RunSettings {
  std::string FileSpecName = "filespec.txt";
  std::string TemplateName;
  std::string PageName;
  std::string TargetDir;
  std::string ServerDir;
  // From the "unlisted" key: the file section, 1 to 4, whose entries the
  // target folder's unlisted files join; 0 for none.
  int unlisted_section = 0;
  // Found as the settings were checked: the target folder's lookup waited
  // for its file system (a network share, say).
  bool target_waits = false;
};

}  // namespace quendral

#endif  // QUENDRAL_FILESPEC_RUN_SETTINGS_H_
