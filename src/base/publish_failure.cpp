/*
 * Turns a publishing error number into an exception that carries the full story, its kind chosen
 * by whether the file had been begun; zero returns without building a message.
 */
#include "base/publish_failure.h"

#include "base/errors.h"

namespace quendral {

void RaiseIfUnpublished(const WholeFile& file, os::ErrorNumber error, std::string_view what,
                        const std::string& path) {
  if (error == 0) return;
  std::string telling = "cannot write ";
  telling.append(what).append(" \"").append(path).append("\": ").append(file.Describe(error));
  if (!file.begun()) RaiseTelling<EFCreateError>(std::move(telling), "Cannot create file " + path);
  RaiseTelling<EWriteError>(std::move(telling), "Stream write error");
}

}  // namespace quendral
