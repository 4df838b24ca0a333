// The system-call floor of a page run: only the calls the job cannot avoid
// for the same entries, with no formatting. One read each of the filespec
// and the template; for every entry a lookup, an open, a size query and a
// close; one write of a page of the given size to a temporary file beside
// the page, given its room at once, flushed to the disk and renamed over it
// (how quendral publishes).
//
//   quendral_floor FILESPEC TEMPLATE TARGETDIR PAGE PAGE_SIZE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<char> ReadWhole(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  struct stat info;
  fstat(fd, &info);
  std::vector<char> bytes(static_cast<std::size_t>(info.st_size));
  if (read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
  close(fd);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s FILESPEC TEMPLATE TARGETDIR PAGE PAGE_SIZE\n", argv[0]);
    return 2;
  }
  std::vector<char> filespec = ReadWhole(argv[1]);
  std::vector<char> page_template = ReadWhole(argv[2]);
  std::string path = std::string(argv[3]) + "/";
  const std::size_t prefix = path.size();

  // Every line after a [files...] header and its heading line is an entry.
  const char* p = filespec.data();
  const char* end = p + filespec.size();
  bool in_files = false, heading_seen = false;
  unsigned long long sizes = 0;
  while (p < end) {
    const char* eol =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (eol == nullptr) eol = end;
    std::size_t length = static_cast<std::size_t>(eol - p);
    if (length != 0 && p[length - 1] == '\r') --length;
    if (length != 0 && p[0] == '[') {
      in_files = length >= 6 && std::memcmp(p, "[files", 6) == 0;
      heading_seen = false;
    } else if (length != 0 && p[0] != ';' && in_files) {
      if (!heading_seen) {
        heading_seen = true;
      } else {
        const char* bar = static_cast<const char*>(std::memchr(p, '|', length));
        path.resize(prefix);
        path.append(p, bar != nullptr ? static_cast<std::size_t>(bar - p) : length);
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
          int fd = open(path.c_str(), O_RDONLY);
          if (fd >= 0) {
            struct stat measured;
            fstat(fd, &measured);
            sizes += static_cast<unsigned long long>(measured.st_size);
            close(fd);
          }
        }
      }
    }
    p = eol + 1;
  }

  std::size_t page_size = std::strtoull(argv[5], nullptr, 10);
  std::vector<char> page(page_size, 'x');
  std::string temporary = std::string(argv[4]) + ".floor-XXXXXX";
  int out = mkstemp(temporary.data());
  if (out >= 0) fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(page.size()));
  if (out < 0 || write(out, page.data(), page.size()) != static_cast<ssize_t>(page.size()) ||
      fsync(out) != 0 || close(out) != 0 || rename(temporary.c_str(), argv[4]) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return sizes == ~0ull ? 1 : 0;  // keeps the measuring from being optimised away
}
