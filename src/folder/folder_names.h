// Names read from the target folder, on the page. Whoever may write into
// the folder chooses them, so they are outside input: nothing a name holds
// may become markup, end the comment or attribute it stands in, or change
// where its link leads. Entries of the filespec are the author's own text
// and go in as they stand.
#ifndef QUENDRAL_FOLDER_FOLDER_NAMES_H_
#define QUENDRAL_FOLDER_FOLDER_NAMES_H_

#include <string>
#include <string_view>

namespace quendral {

// True for a name made only of the bytes a URL takes as they are
// (A-Z a-z 0-9 - . _ ~): its text and its link are the name itself, as a
// hand-listed entry's are.
bool IsPlainName(std::string_view name);

// Appends `name` as HTML text that reads the same under any charset the
// template declares: & < > " ' as character references, every character
// beyond ASCII as a numeric one, and a control character, a bidirectional
// control (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F), a
// noncharacter (U+FFFE, U+FFFF, U+FDD0 to U+FDEF...) or a byte that is no
// part of valid UTF-8 as U+FFFD (one for the bytes of a sequence cut
// short, as browsers decode them). The same text is XML's.
void AppendNameAsText(std::string& out, std::string_view name);

// Appends `name` as a URL path segment: every byte but the unreserved ones
// percent-encoded (RFC 3986), so that a server mapping the URL's bytes to
// the file's serves that file.
void AppendNameAsLink(std::string& out, std::string_view name);

}  // namespace quendral

#endif  // QUENDRAL_FOLDER_FOLDER_NAMES_H_
