// Microbenchmarks of the hot paths, each beside a floor that does only the
// unavoidable part of the same work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filespec/sections.h"
#include "lines/line_file.h"
#include "os/os.h"
#include "page/section_render.h"

namespace quendral {
namespace {

constexpr int kLines = 1000000;

// A 1,000,000-line file, made once per break style.
const std::string& LineFile(const char* line_break) {
  static std::string paths[2];
  // LF takes slot 0 and any other break slot 1, so a third break style would be handed the CR LF
  // file.
  std::string& path = paths[std::strcmp(line_break, "\n") == 0 ? 0 : 1];
  // An empty path marks a file not yet made. The library may call a benchmark function several
  // times while it settles the iteration count; later calls reuse the file.
  if (path.empty()) {
    path = (std::filesystem::temp_directory_path() /
            (std::string("quendral-bench-") + (line_break[1] ? "crlf" : "lf") + ".txt"))
               .string();
    // Binary mode keeps the breaks as given, where Windows text mode would turn each LF into CR
    // LF. The stream closes at the end of this block, so the file is complete before its path is
    // returned.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < kLines; ++i) {
      out << "release-" << i << "-package.zip|Package number " << i << " of the set" << line_break;
    }
  }
  return path;
}

void BM_LoadLines(benchmark::State& state, const char* line_break) {
  const std::string& path = LineFile(line_break);
  LineList lines;
  for (auto _ : state) {
    LoadLines(quendral::os::PlatformEnv(), lines, path);
    benchmark::DoNotOptimize(lines.Count());
  }
  // The library divides this total by the elapsed time, so both line-file benchmarks report bytes
  // per second over the same input and can be compared directly.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK_CAPTURE(BM_LoadLines, lf, "\n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadLines, crlf, "\r\n")->Unit(benchmark::kMillisecond);

// Floor: one read of the file and a memchr split into (start, length) spans.
void BM_MemchrSplitFloor(benchmark::State& state, const char* line_break) {
  const std::string& path = LineFile(line_break);
  struct Span {
    std::size_t start, length;
  };
  std::vector<Span> spans;
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    std::size_t size = static_cast<std::size_t>(std::ftell(file));
    std::fseek(file, 0, SEEK_SET);
    // A plain new char[] leaves the bytes unset; a vector would zero them first and add a second
    // pass over memory to the floor.
    std::unique_ptr<char[]> bytes(new char[size]);
    std::size_t got = std::fread(bytes.get(), 1, size, file);
    std::fclose(file);
    // Clearing keeps the capacity, so after the first pass the spans are refilled without growing
    // the vector.
    spans.clear();
    const char* p = bytes.get();
    const char* end = p + got;
    while (p < end) {
      const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
      // A last line without a break ends at the end of the bytes read.
      if (eol == nullptr) eol = end;
      std::size_t length = static_cast<std::size_t>(eol - p);
      // For "ab\r\n" memchr stops at offset 3 and the CR at offset 2 is dropped, giving length 2.
      // The length test keeps an empty line from looking at the byte before it.
      if (length != 0 && p[length - 1] == '\r') --length;
      spans.push_back({static_cast<std::size_t>(p - bytes.get()), length});
      p = eol + 1;
    }
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK_CAPTURE(BM_MemchrSplitFloor, lf, "\n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemchrSplitFloor, crlf, "\r\n")->Unit(benchmark::kMillisecond);

// A filespec of 1,000 sections of 100 lines each; the extracted section
// occurs 10 times.
const LineList& ManySections() {
  static LineList filespec;
  if (filespec.Empty()) {
    for (int s = 0; s < 1000; ++s) {
      // The sections numbered 7, 107 and so on up to 907 share the header, which makes the 10
      // occurrences. They are spread through the text, so extraction cannot stop at the first
      // match.
      std::string header = s % 100 == 7 ? "[files2]" : "[other" + std::to_string(s) + "]";
      filespec.Append(header);
      for (int i = 0; i < 100; ++i) {
        filespec.Append("entry-" + std::to_string(s * 100 + i) + ".zip|Description");
      }
    }
  }
  return filespec;
}

void BM_ExtractSection(benchmark::State& state) {
  // Built before the loop, so that only the extraction is timed.
  const LineText filespec(ManySections().WrittenForm());
  LineList section;
  for (auto _ : state) {
    ExtractSection("[files2]", filespec, section);
    benchmark::DoNotOptimize(section.Count());
  }
  // Counts the lines of the whole filespec, 1,000 * (1 + 100) = 101,000 a pass, not just the
  // extracted ones. The copy floor counts the same, so the two rates compare.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ManySections().Count()));
}
BENCHMARK(BM_ExtractSection)->Unit(benchmark::kMicrosecond);

// Floor: a plain copy of the whole filespec's bytes.
void BM_ExtractSectionCopyFloor(benchmark::State& state) {
  std::string_view bytes = ManySections().WrittenForm();
  // Allocated once, outside the loop: this floor times the copy alone.
  std::vector<char> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy as a dead
    // store.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ManySections().Count()));
}
BENCHMARK(BM_ExtractSectionCopyFloor)->Unit(benchmark::kMicrosecond);

constexpr int kRows = 100000;

void BM_WriteFileRow(benchmark::State& state) {
  std::vector<std::string> names;
  // The names are made ahead of the loop, which keeps their formatting and allocation out of the
  // row timing.
  for (int i = 0; i < kRows; ++i) names.push_back("release-" + std::to_string(i) + ".zip");
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new page for each pass, so the growth of its text is part of the measured cost.
    PageText page;
    for (const std::string& name : names) {
      WriteFileRow(page, "http://downloads.example.org/files",
                   FileRow{name, name, "12KB", "5/Mar/2004", "Package of the set"});
    }
    bytes = page.Size();
    benchmark::DoNotOptimize(page.Size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteFileRow)->Unit(benchmark::kMillisecond);

// Floor: copying the finished rows' bytes into a fresh buffer.
void BM_WriteFileRowCopyFloor(benchmark::State& state) {
  PageText rows;
  for (int i = 0; i < kRows; ++i) {
    const std::string name = "release-" + std::to_string(i) + ".zip";
    WriteFileRow(rows, "http://downloads.example.org/files",
                 FileRow{name, name, "12KB", "5/Mar/2004", "Package of the set"});
  }
  // A view into the rows, which therefore have to stay alive and unchanged until the loop ends.
  std::string_view bytes = rows.Bytes();
  for (auto _ : state) {
    // Allocated inside the loop to match the fresh page of each pass in the row benchmark.
    std::unique_ptr<char[]> copy(new char[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteFileRowCopyFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quendral

BENCHMARK_MAIN();
