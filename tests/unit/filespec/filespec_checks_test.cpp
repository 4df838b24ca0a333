/*
 * Checks what ReadOptions tells the user about a faulty filespec, and that telling it does not
 * alter whether the options are usable. A table of filespecs runs through a fake environment, each
 * with the exact standard error it must give; a smaller table covers filespecs that cannot be
 * opened. The last test takes LikelyKey alone, which finds the key a misspelt one was meant to be.
 * The messages are compared whole, so a change of wording, order or line end in the diagnostics
 * needs the same change here.
 */
#include "filespec/filespec_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "filespec/options.h"
#include "filespec/run_settings.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

// What a filespec saved as UTF-16, either byte order, is told: read to its
// first zero byte, it has no [options].
const char kUtf16Filespec[] =
    "quendral: filespec \"list.txt\" is saved as UTF-16 (\"Unicode\" in a Windows editor), "
    "which quendral does not read: save it as UTF-8 or in the system's code page (\"ANSI\"), "
    "or convert it with: iconv -f UTF-16 -t UTF-8 \"list.txt\" > converted.txt\n"
    "quendral: no \"template\" with a value in [options] of \"list.txt\" (required)\n"
    "quendral: no \"page\" with a value in [options] of \"list.txt\" (required)\n"
    "quendral: no \"targetdir\" with a value in [options] of \"list.txt\" (required)\n";

// Each filespec's diagnostics, whole; what ReadOptions returns stays as
// without them.
TEST(FilespecChecksTest, EachCauseIsNamedOnStandardError) {
  // The three required keys, with values that the environment below satisfies: a.htm and the
  // folder files exist, and out.htm lies in the current folder. Rows append their own lines to it,
  // so that what is reported comes from those lines alone. It carries no header, which lets a row
  // put something before "[options]" or misspell it.
  const std::string good = "template=a.htm\npage=out.htm\ntargetdir=files\n";
  // Several rows come in pairs that mark where a message stops. A byte-order mark hides a header
  // on the first line, so all three keys are missing, but before a comment it costs nothing and is
  // not told. "*.part,*.crdownload" is taken for a list, "*,v" for one pattern. "[fiels2]" is near
  // enough to "[files2]" to be named, while "[archive]" is passed over in silence. "/downloads/"
  // makes links with "//" inside, "/" alone makes links that begin with "//" and so name another
  // server.
  struct Case {
    // Names the row in a failure's output.
    const char* what;
    // A std::string and not a C string, as the UTF-16 rows hold zero bytes. Those give their
    // length, 6, since the literal would otherwise end at its first zero: after 2 bytes for the
    // big-endian row and 3 for the other.
    std::string filespec;
    // False where a required key has no value or the template cannot be read. A missing target or
    // page folder, an odd value or an unknown key is told and still leaves the options usable,
    // even a template saved as UTF-16, which can be read but not understood.
    bool usable;
    // All of standard error, in the order it is written: remarks on headers and keys come ahead of
    // the required keys found missing because of them. One slip can earn two messages:
    // "targetdir=files" with a tab at its end is told for the blank, and again because no folder
    // has that name, the tab being part of the value. Empty means that nothing may be said.
    std::string errors;
  } cases[] = {
      {"all well", "[options]\n" + good, true, ""},
      {"a typo'd key", "[options]\ntempalte=a.htm\npage=out.htm\ntargetdir=files\n", false,
       "quendral: unknown key \"tempalte\" in [options] of \"list.txt\": did you mean "
       "\"template\"?\n"
       "quendral: no \"template\" with a value in [options] of \"list.txt\" (required)\n"},
      {"blanks around =", "[options]\n" + good + "page =x\nServerDir=dl\nnotes=mine\n", true,
       "quendral: unknown key \"page \" in [options] of \"list.txt\": did you mean \"page\"? "
       "Blanks before \"=\" belong to the key.\n"
       "quendral: unknown key \"notes\" in [options] of \"list.txt\"\n"},
      {"a missing template", "[options]\ntemplate=gone.htm\npage=out.htm\ntargetdir=files\n", false,
       "quendral: cannot read template \"gone.htm\" (looked for in /work): error 2\n"},
      {"a byte-order mark", "\xEF\xBB\xBF[options]\n" + good, false,
       "quendral: \"list.txt\" starts with a UTF-8 byte-order mark, which hides the header on "
       "its first line; remove it with: sed -i '1s/^\\xEF\\xBB\\xBF//' \"list.txt\"\n"
       "quendral: no \"template\" with a value in [options] of \"list.txt\" (required)\n"
       "quendral: no \"page\" with a value in [options] of \"list.txt\" (required)\n"
       "quendral: no \"targetdir\" with a value in [options] of \"list.txt\" (required)\n"},
      {"headers off by case or blanks",
       "[options]\n" + good + "[Files]\nH\n[ files2 ] x\n[files3]\n", true,
       "quendral: header \"[Files]\" in \"list.txt\" opens no section: \"[files]\" is written "
       "exactly so, in lower case without blanks\n"
       "quendral: header \"[ files2 ] x\" in \"list.txt\" opens no section: \"[files2]\" is "
       "written exactly so, in lower case without blanks\n"},
      {"a target folder that is not there",
       "[options]\ntemplate=a.htm\npage=out.htm\ntargetdir=nowhere\n", true,
       "quendral: target folder \"nowhere\" does not exist (looked for in /work)\n"},
      {"a byte-order mark before a comment hides nothing",
       "\xEF\xBB\xBF; my downloads\n[options]\n" + good, true, ""},
      {"indented headers", "[options]\n" + good + "  [files]\nH\na.zip\n\t[files4] old\n", true,
       "quendral: header \"  [files]\" in \"list.txt\" opens no section: a header begins its "
       "line; remove the blanks before \"[\"\n"
       "quendral: header \"\t[files4] old\" in \"list.txt\" opens no section: a header begins "
       "its line; remove the blanks before \"[\"\n"},
      {"values with blanks at either end",
       "[options]\ntemplate=a.htm\npage= p.htm\ntargetdir=files\t\n", true,
       "quendral: the value of \"page\" in [options] of \"list.txt\", \" p.htm\", begins with a "
       "blank: all after \"=\" is the value, blanks too; remove them\n"
       "quendral: the value of \"targetdir\" in [options] of \"list.txt\", \"files\t\", ends "
       "with a blank: all after \"=\" is the value, blanks too; remove them\n"
       "quendral: target folder \"files\t\" does not exist (looked for in /work)\n"},
      {"a page folder that is not there",
       "[options]\ntemplate=a.htm\npage=site/www/out.htm\ntargetdir=files\n", true,
       "quendral: the folder of page \"site/www/out.htm\", \"site/www\", does not exist (looked "
       "for in /work); no folder is made\n"},
      {"a Windows path", "[options]\ntemplate=a.htm\npage=out.htm\ntargetdir=C:\\site\\pub\n", true,
       std::string("quendral: target folder \"C:\\site\\pub\" does not exist") +
           (os::kPathSeparator == '/' ? "; \"\\\" separates no folders here: write \"/\"\n"
                                      : "\n")},
      {"headers a slip away from a section",
       "[options]\n" + good + "[file]\nH\n[fiels2]\nH\n[files5]\nH\n[archive]\nold.zip\n", true,
       "quendral: header \"[file]\" in \"list.txt\" opens no section, and its lines are read "
       "by none: did you mean \"[files]\"? The sections are [options] and the four file "
       "sections [files], [files2], [files3] and [files4]\n"
       "quendral: header \"[fiels2]\" in \"list.txt\" opens no section, and its lines are read "
       "by none: did you mean \"[files2]\"? The sections are [options] and the four file "
       "sections [files], [files2], [files3] and [files4]\n"
       "quendral: header \"[files5]\" in \"list.txt\" opens no section, and its lines are read "
       "by none: did you mean \"[files]\"? The sections are [options] and the four file "
       "sections [files], [files2], [files3] and [files4]\n"},
      {"[option] for [options]", "[option]\n" + good, false,
       "quendral: header \"[option]\" in \"list.txt\" opens no section, and its lines are read "
       "by none: did you mean \"[options]\"? The sections are [options] and the four file "
       "sections [files], [files2], [files3] and [files4]\n"
       "quendral: no \"template\" with a value in [options] of \"list.txt\" (required)\n"
       "quendral: no \"page\" with a value in [options] of \"list.txt\" (required)\n"
       "quendral: no \"targetdir\" with a value in [options] of \"list.txt\" (required)\n"},
      {"a serverdir with a blank at its end", "[options]\n" + good + "serverdir=/downloads \n",
       true,
       "quendral: the value of \"serverdir\" in [options] of \"list.txt\", \"/downloads \", "
       "ends with a blank, which every link then holds (\"/downloads /NAME\"); remove it\n"},
      {"a serverdir ending in /", "[options]\n" + good + "serverdir=/downloads/\n", true,
       "quendral: the value of \"serverdir\" in [options] of \"list.txt\", \"/downloads/\", "
       "ends with \"/\": a link is serverdir, \"/\" and the name, so every link holds \"//\"; "
       "remove the last \"/\"\n"},
      {"an order and patterns without unlisted",
       "[options]\n" + good + "unlisted_order=version\nunlisted_ignore=*.part\n", true,
       "quendral: \"unlisted_order\" in [options] of \"list.txt\" changes nothing without "
       "\"unlisted\", which adds the target folder's files: add unlisted=N, or remove it\n"
       "quendral: \"unlisted_ignore\" in [options] of \"list.txt\" changes nothing without "
       "\"unlisted\", which adds the target folder's files: add unlisted=N, or remove it\n"},
      {"links without unlisted, and a word they do not take",
       "[options]\n" + good + "unlisted_symlinks=some\n", true,
       "quendral: \"unlisted_symlinks\" in [options] of \"list.txt\" changes nothing without "
       "\"unlisted\", which adds the target folder's files: add unlisted=N, or remove it\n"
       "quendral: the value of \"unlisted_symlinks\" in [options] of \"list.txt\", \"some\", is "
       "none of owner, all or none: links are added where their owner owns what they lead to "
       "(owner)\n"},
      {"patterns joined by commas, as other tools take lists",
       "[options]\n" + good + "unlisted=1\nunlisted_ignore=*.part,*.crdownload, *~ *.tmp\n", true,
       "quendral: the value of \"unlisted_ignore\" in [options] of \"list.txt\", "
       "\"*.part,*.crdownload, *~ *.tmp\", joins its patterns with commas, and a comma is part of "
       "a pattern, so they leave out no file they mean to: separate them with blanks, as in "
       "unlisted_ignore=*.part *.crdownload *~ *.tmp\n"},
      {"a comma in a pattern of one name",
       "[options]\n" + good + "unlisted=1\nunlisted_ignore=*,v\n", true, ""},
      {"a minimum age that is no number",
       "[options]\n" + good + "unlisted=1\nunlisted_min_age=10m\n", true,
       "quendral: the value of \"unlisted_min_age\" in [options] of \"list.txt\", \"10m\", is no "
       "whole number of seconds (0 to 999999999): no upload is held back\n"},
      {"a cache without checksums", "[options]\n" + good + "checksums_cache=sums.cache\n", true,
       "quendral: \"checksums_cache\" in [options] of \"list.txt\" changes nothing without "
       "\"checksums\", which names the sums file: add checksums=FILE, or remove it\n"},
      {"a feed without its address", "[options]\n" + good + "feed=files.atom\n", true,
       "quendral: \"feed\" in [options] of \"list.txt\" needs feed_url=URL, the absolute "
       "address that the page's links resolve against (such as https://example.org/downloads/): "
       "no feed is written\n"},
      {"a feed whose address is relative",
       "[options]\n" + good + "feed=files.atom\nfeed_url=example.org/downloads/\n", true,
       "quendral: the value of \"feed_url\" in [options] of \"list.txt\", "
       "\"example.org/downloads/\", is no absolute address (such as "
       "https://example.org/downloads/): no feed is written\n"},
      {"a feed of no entries",
       "[options]\n" + good + "feed=f.atom\nfeed_url=https://x.org/\nfeed_entries=0\n", true,
       "quendral: the value of \"feed_entries\" in [options] of \"list.txt\", \"0\", is no "
       "count of entries: write a number from 1; the feed tells of 20 files\n"},
      {"a feed that is the page", "[options]\n" + good + "feed=out.htm\nfeed_url=https://x.org/\n",
       true,
       "quendral: feed \"out.htm\" is the page \"out.htm\": no feed is written; name another "
       "file\n"},
      {"the feed's keys without it",
       "[options]\n" + good + "feed_url=https://x.org/\nfeed_title=Ours\n", true,
       "quendral: \"feed_url\" in [options] of \"list.txt\" changes nothing without \"feed\", "
       "which names the feed file: add feed=FILE, or remove it\n"
       "quendral: \"feed_title\" in [options] of \"list.txt\" changes nothing without "
       "\"feed\", which names the feed file: add feed=FILE, or remove it\n"},
      {"a feed as asked", "[options]\n" + good + "feed=f.atom\nfeed_url=https://x.org/\n", true,
       ""},
      {"serverdir \"/\" alone", "[options]\n" + good + "serverdir=/\n", true,
       "quendral: the value of \"serverdir\" in [options] of \"list.txt\", \"/\", ends with "
       "\"/\": a link is serverdir, \"/\" and the name, so every link holds \"//\" and leads "
       "to another server; remove the last \"/\"\n"},
      {"a filespec saved as big-endian UTF-16", std::string("\xFE\xFF\0[\0o", 6), false,
       kUtf16Filespec},
      {"a filespec saved as UTF-16", std::string("\xFF\xFE[\0o\0", 6), false, kUtf16Filespec},
      {"a template saved as UTF-16", "[options]\ntemplate=u.htm\npage=out.htm\ntargetdir=files\n",
       true,
       "quendral: template \"u.htm\" is saved as UTF-16 (\"Unicode\" in a Windows editor), "
       "which quendral does not read: save it as UTF-8 or in the system's code page (\"ANSI\"), "
       "or convert it with: iconv -f UTF-16 -t UTF-8 \"u.htm\" > converted.txt\n"},
      {"a target folder that is a file",
       "[options]\ntemplate=a.htm\npage=out.htm\ntargetdir=a.htm\n", true,
       "quendral: target folder \"a.htm\" is not a folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new environment for every row, as standard_error gathers text and files would stay from
    // row to row.
    FakeEnv env;
    env.AddFile("a.htm", "<html>\n");
    // "<h" as little-endian UTF-16 behind its byte-order mark. The length is needed here too, or
    // the string would end after "<".
    env.AddFile("u.htm", std::string("\xFF\xFE<\0h\0", 6));
    env.AddDirectory("files");
    // The separator is the platform's, as in the row with the Windows path, whose expected text
    // also depends on it.
    env.AddFile("files" + std::string(1, os::kPathSeparator) + ".", "");
    // The messages quote this name, so it must stay the one that the table expects.
    env.AddFile("list.txt", c.filespec);
    // Reading the options is what writes the diagnostics, so this call comes before the two checks
    // of the output.
    EXPECT_EQ(ReadOptions(env, "list.txt").usable, c.usable);
    EXPECT_EQ(env.standard_error, c.errors);
    // Diagnostics go to standard error alone, even when the options are unusable.
    EXPECT_EQ(env.standard_output, "");
  }
}

// The current folder is named just where it plays a part: "typo.txt" is looked for in /work,
// whereas "/abs/typo.txt" says by itself where it was sought. A folder by that name exists, so it
// is told apart from a missing file.
TEST(FilespecChecksTest, AMissingFilespecIsLookedForInTheCurrentFolder) {
  FakeEnv env;
  env.AddDirectory("folder");
  struct Case {
    const char* name;
    const char* errors;
  } cases[] = {
      {"typo.txt", "quendral: filespec \"typo.txt\" not found (looked for in /work)\n"},
      {"/abs/typo.txt", "quendral: filespec \"/abs/typo.txt\" not found\n"},
      {"folder", "quendral: filespec \"folder\" is a folder, not a file\n"},
  };
  for (const Case& c : cases) {
    // The rows share one environment, so the text of the row before must go first.
    env.standard_error.clear();
    EXPECT_FALSE(ReadOptions(env, c.name).usable);
    EXPECT_EQ(env.standard_error, c.errors) << c.name;
  }
}

// Case and blanks are set aside before the spelling is compared: " Target Dir" becomes "targetdir"
// and matches outright. Two letters swapped, as in "tempalte", are two wrong letters when compared
// place by place, which is why two slips must be allowed; "pages" has one letter too many.
TEST(FilespecChecksTest, TheLikelyKeyForgivesCaseBlanksAndTwoSlips) {
  EXPECT_EQ(LikelyKey("tempalte"), "template");
  EXPECT_EQ(LikelyKey(" Target Dir"), "targetdir");
  EXPECT_EQ(LikelyKey("pages"), "page");
  EXPECT_EQ(LikelyKey("serverdri"), "serverdir");
  // Nothing is near enough, and the empty answer says so; in the table above the key "notes" is
  // likewise told as unknown without a suggestion.
  EXPECT_EQ(LikelyKey("colour"), "");
}

}  // namespace
}  // namespace quendral
