// The sums file and its cache: their text, and whole runs through the fake
// that count which files' contents were read.
#include "sums/checksums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/version.h"
#include "run/run_main.h"
#include "sums/checksum_cache.h"
#include "support/fake_env.h"

namespace quendral {
namespace {

using ::quendral::testing::FakeEnv;

os::Sha256 DigestOf(unsigned char first) {
  os::Sha256 digest{};
  digest[0] = first;
  digest[31] = 0xEF;
  return digest;
}

const std::string kZeros(60, '0');

TEST(SumLineTest, NamesAreWrittenAsSha256sumWritesThem) {
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"a.zip", "ab" + kZeros + "ef  a.zip\n"},
      {"with blank.zip", "ab" + kZeros + "ef  with blank.zip\n"},
      {"back\\slash", "\\ab" + kZeros + "ef  back\\\\slash\n"},
      {"line\nbreak", "\\ab" + kZeros + "ef  line\\nbreak\n"},
      {"carriage\rreturn", "\\ab" + kZeros + "ef  carriage\\rreturn\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    AppendSumLine(line, DigestOf(0xAB), c.name);
    EXPECT_EQ(line, c.line) << c.name;
  }
}

std::string SomeCache(std::string_view version = "1.00") {
  CacheWriter writer(version, os::FileStamp{10, 20, 30, 40, 50}, 2);
  writer.Add(CacheRecord{"a.zip", os::FileStamp{1, 2, 3, 4, 5}, DigestOf(1)});
  writer.Add(CacheRecord{"odd\\name\nhere", os::FileStamp{6, 7, 8, 9, 10}, DigestOf(2)});
  writer.End();
  return writer.bytes();
}

TEST(ChecksumCacheTest, WhatIsWrittenIsReadBack) {
  const std::string bytes = SomeCache();
  CacheReader reader;
  ASSERT_EQ(reader.Open(bytes, "1.00"), CacheRead::kRead);
  EXPECT_EQ(reader.sums_stamp(), (os::FileStamp{10, 20, 30, 40, 50}));
  EXPECT_EQ(reader.count(), 2u);
  CacheRecord record;
  ASSERT_TRUE(reader.Next(&record));
  EXPECT_EQ(record.name, "a.zip");
  EXPECT_EQ(record.stamp, (os::FileStamp{1, 2, 3, 4, 5}));
  EXPECT_EQ(record.digest, DigestOf(1));
  ASSERT_TRUE(reader.Next(&record));
  EXPECT_EQ(record.name, "odd\\name\nhere");
  EXPECT_EQ(record.digest, DigestOf(2));
  EXPECT_FALSE(reader.Next(&record));
}

// A cache that is not whole and right gives no digest at all.
TEST(ChecksumCacheTest, ACacheCutShortDamagedOrOfAnotherVersionIsNotBelieved) {
  const std::string bytes = SomeCache();
  std::string flipped_digest = bytes;
  flipped_digest[flipped_digest.find("a.zip") - 50] ^= 1;
  std::string flipped_name = bytes;
  flipped_name[flipped_name.find("a.zip")] = 'b';
  std::string longer_name = bytes;
  longer_name[longer_name.find("a.zip") - 4] = 6;
  struct Case {
    const char* what;
    std::string bytes;
    const char* version;
    bool cut_short;  // else damaged or another version's, as `version` says
  } cases[] = {
      {"empty", "", "1.00", true},
      {"half a header", bytes.substr(0, 10), "1.00", true},
      {"no trailer", bytes.substr(0, bytes.size() - 16), "1.00", false},
      {"cut in a record", bytes.substr(0, bytes.size() / 2), "1.00", false},
      {"a digest changed", flipped_digest, "1.00", false},
      {"a name changed", flipped_name, "1.00", false},
      {"a length changed", longer_name, "1.00", false},
      {"not a cache", "a.zip 123\n", "1.00", false},
      {"another version's", bytes, "1.01", false},
  };
  for (const Case& c : cases) {
    CacheReader reader;
    const CacheRead read = reader.Open(c.bytes, c.version);
    EXPECT_NE(read, CacheRead::kRead) << c.what;
    if (c.cut_short) {
      EXPECT_EQ(read, CacheRead::kCutShort) << c.what;
    }
    if (std::string(c.version) != "1.00") {
      EXPECT_EQ(read, CacheRead::kOtherVersion) << c.what;
    }
    CacheRecord record;
    EXPECT_FALSE(reader.Next(&record)) << c.what;
  }
}

// The writer hashes its bytes in the pieces it writes them in, the reader
// all at once: the same value, whatever the pieces, and another for any
// one byte changed, any byte more or fewer.
TEST(CacheHashTest, IsTheSameInAnyPiecesAndTellsEveryChangedByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 37 + 11);
  const auto whole = [](std::string_view text) {
    CacheHash hash;
    hash.Add(text.data(), text.size());
    return hash.Value();
  };
  const std::uint64_t value = whole(bytes);
  for (std::size_t piece : {1, 3, 7, 31, 32, 33, 64, 299}) {
    CacheHash hash;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      hash.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(hash.Value(), value) << piece;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] ^= 0x01;
    EXPECT_NE(whole(changed), value) << at;
  }
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_NE(whole(std::string_view(bytes).substr(0, size)), value) << size;
  }
  EXPECT_NE(whole(bytes + '\0'), value);
}

TEST(ChecksumCacheTest, TheCacheIsAHiddenNameBesideTheSums) {
  EXPECT_EQ(CachePathFor("SHA256SUMS"), ".SHA256SUMS.quendral-cache");
  const std::string in_folder = std::string("site") + os::kPathSeparator + "SUMS";
  EXPECT_EQ(CachePathFor(in_folder),
            std::string("site") + os::kPathSeparator + ".SUMS.quendral-cache");
}

// Whole runs through the fake: a filespec that asks for checksums.
class ChecksumRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.words = {"quendral", "list.txt"};
    env_.AddFile("list.txt",
                 "[options]\ntemplate=t.htm\npage=out.htm\ntargetdir=files\n"
                 "checksums=SUMS\n[files]\nHeading\na.zip|A\nb.zip\na.zip|again\ngone.zip\n");
    env_.AddFile("t.htm", "<table>\n****1\n</table>\n");
    env_.AddDirectory("files");
    env_.AddFile(File("a.zip"), "abc");
    env_.AddFile(File("b.zip"), "bytes of b");
  }
  static std::string File(const std::string& name) {
    return std::string("files") + os::kPathSeparator + name;
  }
  std::string Line(const std::string& content, const std::string& name) {
    std::string line;
    AppendSumLine(line, FakeEnv::FakeDigest(content), name);
    return line;
  }
  std::string Sums() const { return env_.files.count("SUMS") ? env_.files.at("SUMS").content : ""; }
  // A second run on the same fake, its reads and output alone.
  int RunAgain() {
    env_.content_reads.clear();
    env_.standard_error.clear();
    env_.standard_output.clear();
    return RunMain(env_);
  }
  FakeEnv env_;
};

TEST_F(ChecksumRunTest, EachFoundFileOnceInPageOrder) {
  EXPECT_EQ(RunMain(env_), 0);
  EXPECT_EQ(Sums(), Line("abc", "a.zip") + Line("bytes of b", "b.zip"));
  EXPECT_EQ(env_.content_reads, (std::vector<std::string>{File("a.zip"), File("b.zip")}));
  EXPECT_EQ(env_.standard_error, "");
  EXPECT_EQ(env_.files.count(".SUMS.quendral-cache"), 1u);
}

// A second run over unchanged files reads none of them and writes nothing;
// a file whose stamp changed is read again, and only it.
TEST_F(ChecksumRunTest, OnlyWhatChangedIsReadAgain) {
  for (bool lookups_identify : {true, false}) {
    SCOPED_TRACE(lookups_identify ? "lookups tell the file" : "stamps asked for");
    FakeEnv::Entry* b = nullptr;
    env_.lookups_identify = lookups_identify;
    ASSERT_EQ(RunMain(env_), 0);
    const std::string cache = env_.files.at(".SUMS.quendral-cache").content;
    ASSERT_EQ(RunAgain(), 0);
    EXPECT_EQ(env_.content_reads, std::vector<std::string>{});
    EXPECT_EQ(env_.files.at(".SUMS.quendral-cache").content, cache);
    b = &env_.files.at(File("b.zip"));
    b->content = "bytes of B";  // the same size and date
    b->change_ns += 1;
    ASSERT_EQ(RunAgain(), 0);
    EXPECT_EQ(env_.content_reads, std::vector<std::string>{File("b.zip")});
    EXPECT_EQ(Sums(), Line("abc", "a.zip") + Line("bytes of B", "b.zip"));
    b->content = "bytes of b";
    b->change_ns += 1;
    ASSERT_EQ(RunAgain(), 0);
  }
}

// A cache that is not to be believed is told, and every file read again.
TEST_F(ChecksumRunTest, ABadCacheIsToldAndRebuilt) {
  ASSERT_EQ(RunMain(env_), 0);
  std::string& cache = env_.files.at(".SUMS.quendral-cache").content;
  cache.resize(10);
  ASSERT_EQ(RunAgain(), 0);
  EXPECT_EQ(
      env_.standard_error,
      "quendral: checksum cache \".SUMS.quendral-cache\" is cut short: it is set aside, every file "
      "is read again\n");
  EXPECT_EQ(env_.content_reads.size(), 2u);
  EXPECT_EQ(Sums(), Line("abc", "a.zip") + Line("bytes of b", "b.zip"));
  env_.files.erase(".SUMS.quendral-cache");
  ASSERT_EQ(RunAgain(), 0);
  EXPECT_EQ(
      env_.standard_error,
      "quendral: checksum cache \".SUMS.quendral-cache\" is missing: every file is read again\n");
  ASSERT_EQ(RunAgain(), 0);
  EXPECT_EQ(env_.standard_error, "");
}

// A file that cannot be read for its sum: told, status 1, the old sums
// and cache kept, the page published. One that changes while it is read
// is read once more, then told.
TEST_F(ChecksumRunTest, AFileThatCannotBeReadLeavesTheOldSums) {
  ASSERT_EQ(RunMain(env_), 0);
  const std::string sums = Sums();
  const std::string cache = env_.files.at(".SUMS.quendral-cache").content;
  env_.files.at(File("b.zip")).change_ns += 1;
  env_.files.at(File("a.zip")).change_ns += 1;
  env_.Fail(FakeEnv::Op::kDigestFile, FakeEnv::kDenied, File("a.zip"));
  env_.changing_while_read[File("b.zip")] = 2;
  env_.files.at("out.htm").content = "old page";
  EXPECT_EQ(RunAgain(), 1);
  EXPECT_EQ(env_.standard_error,
            "quendral: cannot read listed file \"a.zip\" for its checksum: error 5\n"
            "quendral: cannot read listed file \"b.zip\" for its checksum: it changed while it was "
            "read\n");
  EXPECT_EQ(std::count(env_.content_reads.begin(), env_.content_reads.end(), File("b.zip")), 2);
  EXPECT_EQ(Sums(), sums);
  EXPECT_EQ(env_.files.at(".SUMS.quendral-cache").content, cache);
  EXPECT_NE(env_.files.at("out.htm").content, "old page");
  EXPECT_NE(env_.standard_output.find("Filespec parsed OK"), std::string::npos);
}

// Sums that would overwrite the page, the template or the filespec are
// refused; the page is made as without them.
TEST_F(ChecksumRunTest, SumsThatWouldOverwriteAnInputAreRefused) {
  for (const char* other : {"out.htm", "t.htm", "list.txt"}) {
    SCOPED_TRACE(other);
    FakeEnv env;
    env.words = env_.words;
    env.files = env_.files;
    env.AddFile("out.htm", "old page");
    std::string& list = env.files.at("list.txt").content;
    list.replace(list.find("checksums=SUMS"), 14, std::string("checksums=") + other);
    const std::string before = env.files.at(other).content;
    EXPECT_EQ(RunMain(env), 0);
    EXPECT_NE(env.standard_error.find(std::string("checksums \"") + other + "\" is the "),
              std::string::npos)
        << env.standard_error;
    EXPECT_EQ(env.content_reads, std::vector<std::string>{});
    if (std::string(other) != "out.htm") {
      EXPECT_EQ(env.files.at(other).content, before);
    }
  }
}

// Sums that cannot be written are a failure of the run, as the page's
// would be: the page is not published either.
TEST_F(ChecksumRunTest, SumsThatCannotBeWrittenFailTheRunBeforeThePage) {
  env_.AddFile("out.htm", "old page");
  env_.Fail(FakeEnv::Op::kCreateFile, FakeEnv::kDiskFull, "SUMS");
  EXPECT_EQ(RunMain(env_), 1);
  EXPECT_NE(env_.standard_output.find("Cannot create file SUMS"), std::string::npos)
      << env_.standard_output;
  EXPECT_EQ(env_.files.at("out.htm").content, "old page");
  EXPECT_EQ(env_.files.count("SUMS"), 0u);
}

// The cache is believed only as this user wrote it. Any other is told, not
// used (every file read again) and replaced by one of this user's.
TEST_F(ChecksumRunTest, ACacheNotAsThisUserWroteItIsToldAndReplaced) {
  struct Case {
    const char* what;
    void (*spoil)(FakeEnv::Entry&);
    const char* told;
  } cases[] = {
      {"a link", [](FakeEnv::Entry& e) { e.link = true; }, "is a symbolic link"},
      {"another user's", [](FakeEnv::Entry& e) { e.owner = "uploader"; }, "belongs to uploader"},
      {"writable by others", [](FakeEnv::Entry& e) { e.others_may_write = true; },
       "may be written by others"},
      {"a FIFO", [](FakeEnv::Entry& e) { e.kind = os::EntryKind::kOther; },
       "is not a regular file"},
      {"far larger than its records",
       [](FakeEnv::Entry& e) { e.content += std::string(std::size_t{1} << 20, '\0'); },
       "is larger than its records can need"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RunMain(env_), 0);
    FakeEnv::Entry& cache = env_.files.at(".SUMS.quendral-cache");
    c.spoil(cache);
    ASSERT_EQ(RunAgain(), 0);
    const std::string told = env_.standard_error;
    EXPECT_EQ(
        told.rfind(std::string("quendral: checksum cache \".SUMS.quendral-cache\" ") + c.told, 0),
        0u)
        << told;
    EXPECT_NE(told.find(": it is not used but replaced, every file is read again\n"),
              std::string::npos)
        << told;
    EXPECT_EQ(env_.content_reads.size(), 2u);
    const FakeEnv::Entry& replaced = env_.files.at(".SUMS.quendral-cache");
    EXPECT_TRUE(replaced.owner.empty() && !replaced.link && !replaced.others_may_write);
    EXPECT_EQ(replaced.kind, os::EntryKind::kRegularFile);
    ASSERT_EQ(RunAgain(), 0);
    EXPECT_EQ(env_.standard_error, "");
    EXPECT_EQ(env_.content_reads.size(), 0u);
  }
}

// An upload that cannot be read for its sum is left out of the page and
// the sums alike, told once; the run goes on. The sums and their cache,
// in the folder, are never listed, and a run over unchanged files writes
// neither.
TEST_F(ChecksumRunTest, AnUnreadUploadIsLeftOutAndTheRunsOwnFilesAreNeverListed) {
  env_.files.at("list.txt").content =
      "[options]\ntemplate=t.htm\npage=out.htm\ntargetdir=files\nunlisted=1\nchecksums=" +
      File("SUMS") + "\n[files]\nHeading\na.zip|A\ngone.zip\n";
  env_.AddFile(File("up.zip"), "uploaded");
  env_.AddFile(File("bad.zip"), "unreadable");
  env_.Fail(FakeEnv::Op::kDigestFile, FakeEnv::kDenied, File("bad.zip"));
  ASSERT_EQ(RunMain(env_), 0);
  EXPECT_EQ(
      env_.standard_error,
      "quendral: warning: cannot read upload \"bad.zip\" for its checksum: error 5; it is left out "
      "of the page and the checksums\n");
  EXPECT_EQ(env_.standard_output,
            "OI! This file doesn't exist - gone.zip\r\nFilespec parsed OK\r\n");
  const std::string page = env_.files.at("out.htm").content;
  EXPECT_EQ(page.find("bad.zip"), std::string::npos);
  EXPECT_NE(page.find("up.zip"), std::string::npos);
  const std::string sums = env_.files.at(File("SUMS")).content;
  EXPECT_EQ(sums, Line("abc", "a.zip") + Line("bytes of b", "b.zip") + Line("uploaded", "up.zip"));
  env_.files.erase(File("bad.zip"));
  ASSERT_EQ(RunAgain(), 0);
  EXPECT_EQ(env_.files.at(File("SUMS")).content, sums) << "the sums list themselves";
  EXPECT_EQ(env_.files.at("out.htm").content, page);
  env_.calls.clear();
  ASSERT_EQ(RunAgain(), 0);
  EXPECT_EQ(std::count_if(env_.calls.begin(), env_.calls.end(),
                          [](const std::string& call) { return call.rfind("CreateFile", 0) == 0; }),
            1)
      << "only the page's own file";
}

// What the cache cannot vouch for is read or written again: a file
// replaced by another of the same size and dates (another file, as its
// identity tells), and a sums file deleted or edited by hand while the
// cache stands.
TEST_F(ChecksumRunTest, WhatTheCacheCannotVouchForIsDoneAgain) {
  ASSERT_EQ(RunMain(env_), 0);
  const std::string sums = Sums();
  FakeEnv::Entry& b = env_.files.at(File("b.zip"));
  b.content = "bytes of B";  // the same size, date and change time
  b.identity = 991;          // another file under the name
  ASSERT_EQ(RunAgain(), 0);
  EXPECT_EQ(env_.content_reads, std::vector<std::string>{File("b.zip")});
  EXPECT_EQ(Sums(), Line("abc", "a.zip") + Line("bytes of B", "b.zip"));
  const std::string replaced = Sums();
  for (bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "edited");
    if (deleted) {
      env_.files.erase("SUMS");
    } else {
      env_.files.at("SUMS").content = "edited by hand\n";
      env_.files.at("SUMS").change_ns += 7;
    }
    ASSERT_EQ(RunAgain(), 0);
    EXPECT_EQ(Sums(), replaced);
    EXPECT_EQ(env_.content_reads, std::vector<std::string>{}) << "the cache still vouches";
  }
  EXPECT_NE(sums, replaced);
}

// A check asks whether the sums and the cache could be written, and
// writes neither.
TEST_F(ChecksumRunTest, ACheckWritesNeitherTheSumsNorTheCache) {
  env_.words = {"quendral", "--check", "list.txt"};
  EXPECT_EQ(RunMain(env_), 1);  // a listed file is missing
  EXPECT_EQ(env_.files.count("SUMS"), 0u);
  EXPECT_EQ(env_.files.count(".SUMS.quendral-cache"), 0u);
  EXPECT_EQ(env_.PendingFiles(), 0u);
}

}  // namespace
}  // namespace quendral
