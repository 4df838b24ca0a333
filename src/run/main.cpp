/*
 * Hands over the command line, then exits with the run's status.
 */
#include "os/os.h"
#include "run/run_main.h"

int main(int argc, char** argv) {
  // Goes first: RunMain is passed no arguments.
  quendral::os::InitProcess(argc, argv);
  return quendral::RunMain();
}
