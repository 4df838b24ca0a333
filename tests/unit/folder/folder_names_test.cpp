// A folder's name as text and as a link: the decoding that a hand-written
// UTF-8 reader can get wrong.
#include "folder/folder_names.h"

#include <gtest/gtest.h>

#include <string>

namespace quendral {
namespace {

// Non-ASCII characters come out as numeric references, so the result is ASCII alone and does not
// depend on the page's charset. Characters that must not reach the page, and bytes that are not
// valid UTF-8, become &#xFFFD;.
TEST(FolderNamesTest, TextReadsTheSameUnderAnyCharset) {
  struct Case {
    const char* what;
    std::string name;
    std::string text;
  };
  // The bytes E2 82 AC carry the bits 2, 02 and 2C, which make 20AC. For bad input, bytes that
  // could still begin a character share one replacement, as E2 82 does before .txt. In E0 80 AF
  // the second byte already rules out a character, so each of the three gets its own.
  const Case cases[] = {
      {"plain", "app-1.0.zip", "app-1.0.zip"},
      {"markup and quotes", "<a href=\"x\">'&", "&lt;a href=&quot;x&quot;&gt;&#39;&amp;"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "&#xE9;&#x20AC;&#x1F600;"},
      {"the highest character", "\xF4\x8F\xBF\xBD", "&#x10FFFD;"},
      // XML cannot carry U+FFFE or U+FFFF; no noncharacter is HTML's.
      {"noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90\xF4\x8F\xBF\xBF\xEF\xBF\xBD",
       "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
      {"C0 and C1 controls, DEL", "a\x01\tb\x7F\xC2\x85", "a&#xFFFD;&#xFFFD;b&#xFFFD;&#xFFFD;"},
      // U+202E would show "evil\u202Egpj.exe" as a .jpg.
      {"a right-to-left override", "evil\xE2\x80\xAEgpj.exe", "evil&#xFFFD;gpj.exe"},
      {"every bidirectional control",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8"
       "\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F",
       "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
      {"their neighbours stay", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x8D",
       "&#x2029;&#x202F;&#x2065;&#x200D;"},
      {"a lone continuation byte", "\x80x", "&#xFFFD;x"},
      {"an overlong form", "\xC0\xAF\xE0\x80\xAF", "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
      {"a surrogate", "\xED\xA0\x80", "&#xFFFD;&#xFFFD;&#xFFFD;"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
      {"cut short: one for what began", "\xE2\x82.txt", "&#xFFFD;.txt"},
      {"cut short at the end", "x\xF0\x9F\x98", "x&#xFFFD;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, since AppendNameAsText adds to what the string holds.
    std::string text;
    AppendNameAsText(text, c.name);
    EXPECT_EQ(text, c.text);
  }
}

TEST(FolderNamesTest, LinksKeepOnlyUnreservedBytes) {
  std::string link;
  // Escaping works on bytes, not characters: the two bytes of é give %C3%A9. The slash is escaped
  // too, so a name cannot add a path segment.
  AppendNameAsLink(link, "A-z_0.9~ #?%/\\\xC3\xA9\n");
  EXPECT_EQ(link, "A-z_0.9~%20%23%3F%25%2F%5C%C3%A9%0A");
  // This name passes through the link form unchanged; a blank or a byte beyond ASCII makes a name
  // not plain.
  EXPECT_TRUE(IsPlainName("A-z_0.9~"));
  EXPECT_FALSE(IsPlainName("a b"));
  EXPECT_FALSE(IsPlainName("caf\xC3\xA9"));
}

}  // namespace
}  // namespace quendral
