// Reading line files: any of CR LF, CR or LF ends a line. (Lines are
// written, each ended by CR LF, by AppendWrittenLine in line_list.h.)
#ifndef QUENDRAL_LINES_LINE_FILE_H_
#define QUENDRAL_LINES_LINE_FILE_H_

#include <string>
#include <string_view>

#include "base/pod_array.h"
#include "lines/line_list.h"
#include "os/os.h"

namespace quendral {

// Replaces `lines` with the lines of the file at `path`: the text ends at the
// first NUL byte. A regular file is read to its size, a large one in pieces
// on several threads; a pipe, a FIFO or a device to its end or its first
// NUL. Raises EFOpenError (the list unchanged) when the file cannot be
// opened, its size taken or it be read.
void LoadLines(os::Env& env, LineList& lines, const std::string& path);
// The same into a LineText, for a file that is only walked line by line.
void LoadLines(os::Env& env, LineText& lines, const std::string& path);
// LoadLines where a file that cannot be read is expected: its error number
// (the list unchanged), or 0.
os::ErrorNumber ReadLines(os::Env& env, LineList& lines, const std::string& path);

// Replaces `bytes` with the whole file at `path`, read as LoadLines reads
// it (a regular file to its size): its error number, or 0.
os::ErrorNumber ReadBytes(os::Env& env, PodArray<char>& bytes, const std::string& path);

// Replaces `lines` with the lines of `bytes` by the reading rules above.
void SplitLines(LineList& lines, std::string_view bytes);
void SplitLines(LineText& lines, std::string_view bytes);

}  // namespace quendral

#endif  // QUENDRAL_LINES_LINE_FILE_H_
