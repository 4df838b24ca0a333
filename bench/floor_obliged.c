/* floor.c with what every quendral run does and floor.c does not: the locale
 * taken from the environment before the run, and the page's folder flushed
 * after the rename, so that the new name survives a power cut. Built with
 * floor.c's main renamed to floor_main; a lower bound for a small run.
 *   floor-obliged FILESPEC TEMPLATE TARGETDIR PAGE PAGE_BYTES  (PAGE in the current folder) */
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

int floor_main(int argc, char** argv);

int main(int argc, char** argv) {
  setlocale(LC_ALL, "");
  int status = floor_main(argc, argv);
  int folder = open(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || fsync(folder) != 0) return 6;
  close(folder);
  return status;
}
