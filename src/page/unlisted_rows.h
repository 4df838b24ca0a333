// The rows of the folder's unlisted files: what the "unlisted" key adds to
// a section, made from the folder engine's files in their order.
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
  // `files` is found already, and outlives this.
  explicit UnlistedRows(const UnlistedFiles& files) : files_(files) {}

  std::size_t Pieces() const override { return files_.Pieces(); }
  std::size_t Bytes() const override { return files_.Bytes(); }
  void Make(std::size_t piece, const RowInputs& inputs, RowsAhead::Rows& rows,
            std::string& scratch) const override;

 private:
  const UnlistedFiles& files_;
};

}  // namespace quendral

#endif  // QUENDRAL_PAGE_UNLISTED_ROWS_H_
