#include "base/piece_work.h"

#include <algorithm>

namespace quendral {

namespace {

// Chunks on a local disk join pieces up to kMaxChunk, as many as give each
// worker several of a shorter list.
constexpr std::size_t kMaxChunk = 16384;
constexpr std::size_t kChunksPerWorker = 4;

}  // namespace

std::size_t PieceBytesFor(std::size_t entry_bytes) {
  return std::clamp<std::size_t>(entry_bytes / kPiecesWanted, 1, kPieceBytes);
}

std::size_t LocalGroup(std::size_t bytes, std::size_t pieces) {
  // By the pieces' mean size: a piece is a line at least, and a section's
  // own pieces and those added to it are cut differently.
  const std::size_t piece = std::max<std::size_t>(1, bytes / std::max<std::size_t>(1, pieces));
  const std::size_t chunk =
      std::clamp<std::size_t>(bytes / (kChunksPerWorker * kStartWorkers), piece, kMaxChunk);
  return std::max<std::size_t>(1, chunk / piece);
}

}  // namespace quendral
