#include "run/run_main.h"

#include <exception>
#include <new>
#include <optional>

#include "base/console.h"
#include "base/errors.h"
#include "base/version.h"
#include "feed/atom_feed.h"
#include "filespec/options.h"
#include "filespec/run_settings.h"
#include "filespec/upload_sections.h"
#include "folder/orders.h"
#include "folder/unlisted_files.h"
#include "os/env_wrapper.h"
#include "os/os.h"
#include "os/path.h"
#include "page/file_facts.h"
#include "page/page_assembly.h"
#include "page/page_text.h"
#include "run/failure_report.h"
#include "sums/checksum_cache.h"
#include "sums/checksums.h"

namespace quendral {

namespace {

// The usage text is fixed, "Quendral v1.00" included, whatever the release;
// the release's own number is in the version line and the page's banner.
void WriteUsage(ConsoleStream& console) {
  console.WriteLine("Quendral v1.00 - builds an HTML downloads page from a filespec");
  console.WriteLine("");
  console.WriteLine("This app can generate a HTML file list");
  console.WriteLine("Example: quendral filespec.txt");
}

// The manual and the guide where this install put them: beside the
// program on Windows, under the prefix whose bin/ holds it elsewhere.
void WriteWhereTheGuideIs(os::Env& env, ConsoleStream& console) {
  // Where the system cannot tell the program's folder, its file is a bare name.
  const os::InstalledDocs docs =
      os::InstalledDocsOf(os::NamedFolderOf(env.LocateCode(nullptr).module_file));
  if (!docs.guide.empty() && os::IsExistingFile(env, docs.guide)) {
    if (!docs.manual.empty()) {
      console.WriteLine("The manual: man quendral, or man -l " + docs.manual);
    }
    console.WriteLine("The guide: " + docs.guide);
    return;
  }
  console.WriteLine("The manual: man quendral. The guide: README in /usr/share/doc/quendral,");
  console.WriteLine("or README.txt beside quendral.exe on Windows.");
}

// "--help", "-h" or "--version" alone, naming no file: the usage text or the
// version line, and no run. True when it was one of them.
bool AnsweredAsOption(os::Env& env, ConsoleStream& console,
                      const std::vector<std::string>& arguments) {
  if (arguments.size() != 1 || os::IsExistingFile(env, arguments[0])) return false;
  if (arguments[0] == "--help" || arguments[0] == "-h") {
    WriteUsage(console);
    console.WriteLine("");
    console.WriteLine("Besides template, page, targetdir and serverdir, [options] takes");
    console.WriteLine("unlisted=N: the target folder's files that no entry names join section N;");
    console.WriteLine("unlisted_order=ORDER orders them (" + OrderWords(", ", " or ") + "),");
    console.WriteLine("unlisted_ignore=PATTERNS (such as *.part *.crdownload *.tmp *~) leaves out");
    console.WriteLine("the names that match, unlisted_symlinks=owner|all|none which links are");
    console.WriteLine("added (owner: where the link's owner owns what it leads to),");
    console.WriteLine("unlisted_min_age=SECONDS leaves out uploads changed less than SECONDS ago");
    console.WriteLine("(still being written). unlistedN=PATTERNS sends the uploads that match to");
    console.WriteLine("section N (the lowest N whose pattern matches), unlisted_orderN=ORDER");
    console.WriteLine("orders section N, unlisted_keepN=COUNT shows only its first COUNT. A");
    console.WriteLine("[describe] section of PATTERN|DESCRIPTION lines describes the uploads that");
    console.WriteLine("match; a [latest] section of N|PATTERN|DESCRIPTION lines heads section N");
    console.WriteLine("with the upload of the highest version that matches. A release folder:");
    console.WriteLine("  [options]  ...  unlisted=2  unlisted_order=version-desc");
    console.WriteLine("  unlisted3=*-nightly-*  unlisted_order3=newest  unlisted_keep3=7");
    console.WriteLine("  [describe]  *-win64.zip|Windows, 64-bit  *.tar.gz|Source code");
    console.WriteLine("  [latest]  1|app-*-win64.zip|The latest Windows build");
    console.WriteLine("(each of these on a line of its own).");
    console.WriteLine("checksums=FILE: the SHA-256 of every file the page shows, written to FILE");
    console.WriteLine("as sha256sum writes them (check with sha256sum -c in the target folder);");
    console.WriteLine("checksums_cache=PATH keeps their cache there, outside the served folder.");
    console.WriteLine(
        "feed=FILE: an Atom feed of the newest files the page shows, written to FILE;");
    console.WriteLine("feed_url=URL (required) is the absolute address the page's links resolve");
    console.WriteLine(
        "against, feed_entries=N how many files it tells of (20), feed_title=TEXT its");
    console.WriteLine("title (else the template's <title>).");
    console.WriteLine("");
    console.WriteLine("quendral --check FILESPEC: does all a run does but write the page; exit");
    console.WriteLine("status 0 only when the run would be clean (no \"OI!\" line, no diagnostic;");
    console.WriteLine("an upload's warning, \"quendral: warning: ...\", does not count).");
    console.WriteLine("A run's exit status: 0 when it reached its end, 1 after a failure report");
    console.WriteLine("or where a listed file could not be read for its checksum.");
    WriteWhereTheGuideIs(env, console);
    return true;
  }
  if (arguments[0] == "--version") {
    console.WriteLine("quendral " QUENDRAL_VERSION);
    return true;
  }
  if (arguments[0][0] == '-') {
    Diagnose(env, "\"" + arguments[0] +
                      "\" is no option and names no file: quendral takes one filespec, or "
                      "--help or --version");
  }
  return false;
}

// More than one argument: all are ignored, as the usage text says; a name
// with blanks that was not quoted is the likely cause.
void DiagnoseIgnoredArguments(os::Env& env, const std::vector<std::string>& arguments) {
  std::string joined;
  for (const std::string& argument : arguments) joined += (joined.empty() ? "" : " ") + argument;
  Diagnose(env, std::to_string(arguments.size()) +
                    " arguments given, so all were ignored and \"filespec.txt\" was read: "
                    "quendral takes one filespec, and a name with blanks needs quotes, as in "
                    "quendral \"" +
                    joined + "\"");
}

// Diagnostics counted on their way: a check is clean only where the run
// would say nothing on standard error but warnings of uploads' faults.
class CountedDiagnostics final : public os::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  os::ErrorNumber WriteStandard(os::Stream stream, const char* data, std::size_t count,
                                std::size_t* written) override {
    static const std::string kWarned = "quendral: " + std::string(kWarning);
    // A line each.
    if (stream == os::Stream::kError && std::string_view(data, count).rfind(kWarned, 0) != 0) {
      ++count_;
    }
    return EnvWrapper::WriteStandard(stream, data, count, written);
  }
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

// Standard output and error written to nowhere: a page made again says
// nothing that the first making said.
class Silent final : public os::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  os::ErrorNumber WriteStandard(os::Stream, const char*, std::size_t count,
                                std::size_t* written) override {
    *written = count;
    return 0;
  }
};

// How many times a page is made at most: again without the uploads that
// could not be read for their checksums, once more where others failed so.
constexpr int kMakings = 3;

os::ListedLinks ListedLinksOf(UnlistedLinks links) {
  switch (links) {
    case UnlistedLinks::kAll:
      return os::ListedLinks::kAll;
    case UnlistedLinks::kNone:
      return os::ListedLinks::kNone;
    default:
      return os::ListedLinks::kOwnerMatches;
  }
}

// What the folder engine is asked, from the filespec's settings.
UnlistedRequest UnlistedRequestOf(const RunSettings& settings) {
  UnlistedRequest request;
  request.folder = settings.TargetDir;
  request.order = settings.unlisted_order;
  request.ignore = settings.unlisted_ignore;
  request.links = ListedLinksOf(settings.unlisted_symlinks);
  request.settled_before_ns = settings.unlisted_settled_before_ns;
  request.left_out = settings.unlisted_left_out;
  request.default_section = settings.unlisted_section - 1;
  for (const SectionUploads& uploads : settings.section_uploads) {
    UploadSection section;
    section.patterns = uploads.patterns;
    section.order = uploads.ordered ? uploads.order : settings.unlisted_order;
    section.keep = uploads.keep;
    request.sections.push_back(std::move(section));
  }
  for (const PatternDescription& described : settings.describe) {
    request.describe.emplace_back(described.pattern, described.description);
  }
  for (const LatestRow& latest : settings.latest) {
    request.latest.push_back(LatestRequest{static_cast<std::size_t>(latest.section - 1),
                                           latest.pattern, latest.description});
  }
  // The run's own files, never an upload.
  request.own_files = {settings.PageName, settings.FileSpecName, settings.TemplateName};
  if (!settings.Checksums.empty()) {
    request.own_files.push_back(settings.Checksums);
    request.own_files.push_back(CachePathFor(settings.Checksums, settings.checksums_cache));
  }
  if (!settings.feed.empty()) {
    request.own_files.push_back(settings.feed);
    request.keep_times = true;
  }
  return request;
}

// What the feed is made of, from the filespec's settings and its template.
FeedRequest FeedRequestOf(os::Env& env, const Filespec& filespec) {
  const RunSettings& settings = filespec.settings;
  FeedRequest request;
  request.path = settings.feed;
  request.entries = settings.feed_entries;
  request.url = settings.feed_url;
  request.server_dir = settings.ServerDir;
  if (!settings.feed_title.empty()) {
    request.title = settings.feed_title;
  } else if (std::optional<std::string> title = TemplateTitle(filespec.template_lines)) {
    request.title = std::move(*title);
    request.title_is_html = true;
  } else {
    Diagnose(env, "template \"" + settings.TemplateName +
                      "\" has no <title> to title the feed: it is titled with feed_url; give "
                      "feed_title=TEXT");
    request.title = settings.feed_url;
  }
  return request;
}

// What the page gathers of the files it shows: all for the sums, the
// newest for a feed.
ShownWanted ShownWantedFor(const RunSettings& settings) {
  ShownWanted wanted;
  wanted.all = !settings.Checksums.empty();
  if (!settings.feed.empty()) wanted.newest = settings.feed_entries;
  return wanted;
}

// What a page's run came to.
struct Made {
  bool clean = false;   // "Filespec parsed OK" and no missing-file line
  bool failed = false;  // a file it shows could not be read for its checksum
};

// The filespec `name` read, its page made and, where `publish`, put in
// place (after its checksums, where the filespec asks for them), and the
// result line.
Made MakePage(os::Env& env, ConsoleStream& console, const DateLocale& dates,
              const std::string& name, bool publish) {
  Filespec filespec = ReadOptions(env, name);
  if (!filespec.usable) {
    console.WriteLine("Error in \"" + name + "\" file?");
    return Made{};
  }
  // Before any file is read or written for the page.
  if (!filespec.page_refusal.empty()) {
    RaiseTelling<EFCreateError>(filespec.page_refusal,
                                "Cannot create file " + filespec.settings.PageName);
  }
  std::optional<ChecksumCacheLoad> sums_cache;  // read while the rows are made
  if (!filespec.settings.Checksums.empty()) sums_cache.emplace(env, filespec.settings);
  Silent silent(env);
  ConsoleStream unheard(silent);
  std::optional<PageWriter> page;
  // Made afresh for each making; what it found outlives the rows and sums
  // made of it.
  std::optional<UnlistedFiles> unlisted;
  RenderedCount rendered;
  Made made;
  for (int making = 1;; ++making) {
    os::Env& making_env = making == 1 ? env : silent;
    if (publish) {
      page.emplace(making_env, filespec.settings.PageName);
    } else {
      page.emplace(making_env, filespec.settings.PageName, PageWriter::Discarding{});
    }
    PageSources sources;
    sources.shown_wanted = ShownWantedFor(filespec.settings);
    if (AddsUploads(filespec.settings)) {
      unlisted.reset();
      sources.unlisted = &unlisted.emplace(making_env, UnlistedRequestOf(filespec.settings));
    }
    rendered =
        GeneratePage(making_env, making == 1 ? console : unheard, dates, filespec, sources, *page);
    if (!sums_cache) break;
    page->RaiseIfUnpublishable();
    // Before the page: it never shows a file whose sum the sums file lacks,
    // nor a sum of a file it does not show.
    SummedOutcome summed =
        PublishChecksums(env, filespec.settings, rendered.shown, *sums_cache, publish);
    made.failed = summed.failed;
    if (summed.failed || summed.unread_uploads.empty()) break;
    if (making == kMakings) {
      Diagnose(env, "uploads could not be read for their checksums " + std::to_string(kMakings) +
                        " times over: neither the page nor the checksums are written");
      made.failed = true;
      page.reset();
      console.WriteLine("Filespec parsed OK");
      return made;
    }
    for (std::string& upload : summed.unread_uploads) {
      filespec.settings.unlisted_left_out.push_back(std::move(upload));
    }
  }
  if (!filespec.settings.feed.empty()) {
    page->RaiseIfUnpublishable();
    PublishFeed(env, FeedRequestOf(env, filespec), rendered.shown, publish);
  }
  page->Publish();
  console.WriteLine("Filespec parsed OK");
  made.clean = rendered.found == rendered.listed && !made.failed;
  return made;
}

// "--check FILESPEC": all a run does but publish; the exit status 0 only
// for a run that would be clean and say nothing on standard error.
int Check(os::Env& env, ConsoleStream& console, const DateLocale& dates, const std::string& name) {
  CountedDiagnostics counted(env);
  const bool clean = MakePage(counted, console, dates, name, /*publish=*/false).clean;
  return clean && counted.count() == 0 ? 0 : 1;
}

// The run, top to bottom: the command line read once, the filespec read
// into a value, the page made from it and published, the result line; the
// exit status where no failure ends it.
int Run(os::Env& env, ConsoleStream& console) {
  const DateLocale dates = MakeDateLocale(env.ReadLocale());
  const std::vector<std::string> arguments = NonEmptyArguments(env.CommandLineWords());
  if (arguments.size() == 2 && arguments[0] == "--check") {
    return Check(env, console, dates, arguments[1]);
  }
  if (AnsweredAsOption(env, console, arguments)) return 0;
  if (arguments.size() > 1) DiagnoseIgnoredArguments(env, arguments);
  RunSettings settings;
  ReadCommandLine(console, arguments, settings);
  return MakePage(env, console, dates, settings.FileSpecName, /*publish=*/true).failed ? 1 : 0;
}

}  // namespace

std::vector<std::string> NonEmptyArguments(const std::vector<std::string>& words) {
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!words[i].empty()) arguments.push_back(words[i]);
  }
  return arguments;
}

void ReadCommandLine(ConsoleStream& console, const std::vector<std::string>& arguments,
                     RunSettings& settings) {
  if (arguments.size() == 1) {
    settings.FileSpecName = arguments[0];
  } else {
    WriteUsage(console);
  }
}

int RunMain(os::Env& env) {
  ConsoleStream console(env);
  int status = 0;
  try {
    try {
      status = Run(env, console);
    } catch (const Exception&) {
      throw;
    } catch (const std::bad_alloc&) {
      // Failures of kinds the program does not raise itself are raised
      // again here, as the program's own kinds; their report names this
      // place, since where they were thrown is not known.
      Raise<EOutOfMemory>("Out of memory");
    } catch (const std::exception& cause) {
      Raise<Exception>(cause.what());
    } catch (...) {
      Raise<Exception>("Unknown failure");
    }
  } catch (const Exception& failure) {
    return ReportFailure(env, console, failure);
  }
  console.FlushQuietly();
  return status;
}

int RunMain() { return RunMain(os::PlatformEnv()); }

}  // namespace quendral
