/*
 * Holds the URL helpers to tables of inputs and expected results: resolving a reference against a
 * base, escaping a text for use as an address, telling an absolute URL, and taking the host out of
 * one. The tests share no state and touch no files, so they can run in any order. A new rule is
 * mostly a new row, and the table loops print the row's input when it fails.
 */
#include "folder/url.h"

#include <gtest/gtest.h>

#include <string>

namespace quendral {
namespace {

// The base is not part of a row; each test that uses this type resolves its whole table against
// one base.
struct Resolved {
  const char* reference;
  const char* target;
};

// RFC 3986's own examples (5.4.1 and 5.4.2) against its base.
TEST(ResolveReferenceTest, GivesTheTargetsOfTheStandardsExamples) {
  // The path is /b/c/d;p and the query is q. A relative path replaces what follows the last slash,
  // so "../g" drops "d;p", then "c/", and gives /b/g.
  const char* base = "http://a/b/c/d;p?q";
  // Surplus ".." steps stop at the root, so "../../../g" gives /g. Dots after "?" or "#" are no
  // path steps and stay. "http:g" has a scheme and so counts as absolute, even though the base has
  // the same one.
  const Resolved cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const Resolved& c : cases) {
    EXPECT_EQ(ResolveReference(base, c.reference), c.target) << c.reference;
  }
}

// The links a page holds: serverdir "/" name, against where the page is.
TEST(ResolveReferenceTest, GivesThePagesLinksAsABrowserFetchesThem) {
  const Resolved cases[] = {
      {"files/a.zip", "https://example.org/downloads/files/a.zip"},
      {"./a.zip", "https://example.org/downloads/a.zip"},
      {"/a.zip", "https://example.org/a.zip"},
      {"/files/a.zip", "https://example.org/files/a.zip"},
      {"https://cdn.example.net/x/a.zip", "https://cdn.example.net/x/a.zip"},
      {"//cdn.example.net/a.zip", "https://cdn.example.net/a.zip"},
  };
  for (const Resolved& c : cases) {
    EXPECT_EQ(ResolveReference("https://example.org/downloads/", c.reference), c.target)
        << c.reference;
  }
  // The page's own name is no folder of the links.
  EXPECT_EQ(ResolveReference("https://example.org/downloads/index.html", "files/a.zip"),
            "https://example.org/downloads/files/a.zip");
  // A base without any path still needs a slash between host and name, or the two would run
  // together as "example.orgfiles".
  EXPECT_EQ(ResolveReference("https://example.org", "files/a.zip"),
            "https://example.org/files/a.zip");
}

TEST(AppendAsUrlTest, EscapesWhatAnAddressCannotHoldAndKeepsTheRest) {
  // A "%" stays only where two hex digits follow: "%41" is kept, while "%4g" becomes "%254g".
  // Bytes beyond ASCII are escaped one by one, so the two bytes of an accented letter give two
  // escapes.
  const std::pair<const char*, const char*> cases[] = {
      {"files/a b.zip", "files/a%20b.zip"},
      {"files/caf\xC3\xA9.zip", "files/caf%C3%A9.zip"},
      {"f/<x>\"{|}\\^`.zip", "f/%3Cx%3E%22%7B%7C%7D%5C%5E%60.zip"},
      {"f/100%.zip", "f/100%25.zip"},
      {"f/%41%4g.zip", "f/%41%254g.zip"},
      {"f/a?b=c&d#e", "f/a?b=c&d#e"},
      {"f/tab\there\x7F", "f/tab%09here%7F"},
  };
  for (const auto& [text, url] : cases) {
    // Starts empty for each row, so the comparison sees this text's form alone.
    std::string out;
    AppendAsUrl(out, text);
    EXPECT_EQ(out, url) << text;
  }
}

// A host is not required, so a urn passes; "//example.org/" fails for want of a scheme, and
// "1http" because a scheme begins with a letter.
TEST(IsAbsoluteUrlTest, TakesASchemeAndNoBlank) {
  EXPECT_TRUE(IsAbsoluteUrl("https://example.org/"));
  EXPECT_TRUE(IsAbsoluteUrl("ftp://example.org/pub"));
  EXPECT_TRUE(IsAbsoluteUrl("urn:x-downloads:main"));
  EXPECT_FALSE(IsAbsoluteUrl("example.org/downloads"));
  EXPECT_FALSE(IsAbsoluteUrl("/downloads/"));
  EXPECT_FALSE(IsAbsoluteUrl("//example.org/"));
  EXPECT_FALSE(IsAbsoluteUrl("https://example.org/my downloads/"));
  EXPECT_FALSE(IsAbsoluteUrl("1http://example.org/"));
  EXPECT_FALSE(IsAbsoluteUrl(""));
}

// User and port are cut off. The brackets of an IPv6 address stay, and the colons inside them
// start no port. A URL without "//" has no host and gives an empty text.
TEST(HostOfTest, GivesTheHostAlone) {
  EXPECT_EQ(HostOf("https://example.org/downloads/"), "example.org");
  EXPECT_EQ(HostOf("https://user@example.org:8080/x"), "example.org");
  EXPECT_EQ(HostOf("http://[::1]:8080/x"), "[::1]");
  EXPECT_EQ(HostOf("urn:x-downloads:main"), "");
}

}  // namespace
}  // namespace quendral
