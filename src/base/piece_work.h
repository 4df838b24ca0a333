// How the run's work is cut into pieces, and the workers that make them:
// what the page's rows and the folder's listing share.
#ifndef QUENDRAL_BASE_PIECE_WORK_H_
#define QUENDRAL_BASE_PIECE_WORK_H_

#include <cstddef>
#include <functional>
#include <string>

namespace quendral {

// Entries are cut into pieces of about this many bytes at most: a chunk on a
// file system whose calls are round trips, where as many workers wait as
// there are chunks in flight. A shorter list is cut finer, down to a line a
// piece, so that it still makes enough chunks for the workers such a file
// system serves.
inline constexpr std::size_t kPieceBytes = 1024;
inline constexpr std::size_t kPiecesWanted = 4096;
// The bytes of a piece for a list of `entry_bytes`.
std::size_t PieceBytesFor(std::size_t entry_bytes);
// Lists of fewer bytes of entries than this are made on the calling thread:
// handing them out costs more than the overlap saves.
inline constexpr std::size_t kParallelFrom = 4096;
// Workers at the start, at most: on a local disk the kernel's answers
// hardly come faster with more.
inline constexpr unsigned kStartWorkers = 8;
// The pieces a chunk holds where the workers compute, for `bytes` of
// entries cut into `pieces`: as many as give each worker several chunks,
// up to 16 KiB.
std::size_t LocalGroup(std::size_t bytes, std::size_t pieces);

// The run's workers, lent to work that makes no rows (the folder's
// lookups, a merge).
class PieceWorkers {
 public:
  // Does pieces [first, end) on any thread; `scratch` is the thread's own.
  // A failure is thrown, and ends the chunk.
  using Task = std::function<void(std::size_t first, std::size_t end, std::string& scratch)>;

  // Does `task` over pieces [0, pieces), `local_group` of them a chunk
  // where the workers compute, on the workers where `parallel` (else on
  // this thread); runs `meanwhile` on this thread, then waits for every
  // chunk. The first failure in the pieces' order is raised.
  virtual void Run(std::size_t pieces, std::size_t local_group, bool parallel, const Task& task,
                   const std::function<void()>& meanwhile) = 0;

 protected:
  ~PieceWorkers() = default;
};

}  // namespace quendral

#endif  // QUENDRAL_BASE_PIECE_WORK_H_
