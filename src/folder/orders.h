// The orders of the folder's files ("unlisted_order"), one table: each
// word, what --help says of it, and how it sorts. The options, their
// diagnostics, --help and the folder engine all read the table, so a new
// order is one row here and its sort.
#ifndef QUENDRAL_FOLDER_ORDERS_H_
#define QUENDRAL_FOLDER_ORDERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "folder/unlisted_record.h"

namespace quendral {

// A file in its order: a key for the sort's own use, and its record.
struct SortedFile {
  std::uint64_t key;
  UnlistedRecord* record;
};

// Sorts [first, last) whose names all share their first `common` bytes.
using SortFiles = void (*)(SortedFile* first, SortedFile* last, std::size_t common);

// In the table's order.
enum class UnlistedOrder { kName, kVersion, kNewest, kVersionDescending };

struct OrderRow {
  UnlistedOrder order;
  std::string_view word;  // as "unlisted_order" takes it
  std::string_view meaning;
  // The files are looked up, and ordered by their last write, newest
  // first, before `sort` breaks the ties: every row waits for the whole
  // folder's lookups.
  bool by_time;
  SortFiles sort;
};

// Byte order of the names; version order (name_order.h).
void SortByName(SortedFile* first, SortedFile* last, std::size_t common);
void SortByVersion(SortedFile* first, SortedFile* last, std::size_t common);
// The highest version first; names of the same version key by bytes, as
// in version order.
void SortByVersionDescending(SortedFile* first, SortedFile* last, std::size_t common);

inline constexpr OrderRow kOrders[] = {
    {UnlistedOrder::kName, "name", "byte order of the names", false, SortByName},
    {UnlistedOrder::kVersion, "version", "runs of digits by their value (app-1.9 before app-1.10)",
     false, SortByVersion},
    {UnlistedOrder::kNewest, "newest", "last write time, newest first; ties by name", true,
     SortByName},
    {UnlistedOrder::kVersionDescending, "version-desc",
     "the highest version first (app-1.10 before app-1.9)", false, SortByVersionDescending},
};

inline const OrderRow& RowOf(UnlistedOrder order) {
  return kOrders[static_cast<std::size_t>(order)];
}

// The words, joined by `between`, the last two by `last` where given: "name|version|newest",
// "name, version or newest".
std::string OrderWords(std::string_view between, std::string_view last = {});

}  // namespace quendral

#endif  // QUENDRAL_FOLDER_ORDERS_H_
