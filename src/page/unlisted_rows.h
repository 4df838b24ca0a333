// The rows of the folder's unlisted files: what the "unlisted" keys add to
// a section, made from the folder engine's files in their order; and the
// latest rows at a section's head.
#ifndef QUENDRAL_PAGE_UNLISTED_ROWS_H_
#define QUENDRAL_PAGE_UNLISTED_ROWS_H_

#include <cstddef>
#include <string>

#include "folder/unlisted_files.h"
#include "page/rows_ahead.h"
#include "page/section_pieces.h"

namespace quendral {

class UnlistedRows final : public AddedRows {
 public:
  // The files of file section `section` of `files`, found already; it
  // outlives this.
  UnlistedRows(const UnlistedFiles& files, std::size_t section)
      : files_(files), section_(section) {}

  std::size_t Pieces() const override { return files_.Pieces(section_); }
  std::size_t Bytes() const override { return files_.Bytes(section_); }
  std::size_t ShownFiles() const override {
    return Pieces() == 0 ? 0 : files_.EndOf(section_, Pieces() - 1) - files_.FirstOf(section_, 0);
  }
  void Make(std::size_t piece, const RowInputs& inputs, RowsAhead::Rows& rows,
            std::string& scratch) const override;

 private:
  const UnlistedFiles& files_;
  const std::size_t section_;
};

// The latest rows of a section, one piece: each a file shown in its own
// place too, so it joins no list of the files shown a second time.
class LatestRows final : public AddedRows {
 public:
  LatestRows(const UnlistedFiles& files, std::size_t section) : files_(files), section_(section) {}

  std::size_t Pieces() const override { return files_.Latest(section_).empty() ? 0 : 1; }
  std::size_t Bytes() const override { return 64 * files_.Latest(section_).size(); }
  std::size_t ShownFiles() const override { return 0; }  // shown in their own places too
  void Make(std::size_t piece, const RowInputs& inputs, RowsAhead::Rows& rows,
            std::string& scratch) const override;

 private:
  const UnlistedFiles& files_;
  const std::size_t section_;
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_UNLISTED_ROWS_H_
