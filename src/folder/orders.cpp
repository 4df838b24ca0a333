#include "folder/orders.h"

#include <algorithm>
#include <cstring>

#include "folder/name_order.h"

namespace quendral {

namespace {

constexpr bool TableInEnumOrder() {
  for (std::size_t i = 0; i < std::size(kOrders); ++i) {
    if (static_cast<std::size_t>(kOrders[i].order) != i) return false;
  }
  return true;
}
static_assert(TableInEnumOrder(), "RowOf indexes the table by its order");

// Eight bytes of `name` from `from` as a number that orders as the bytes do;
// a name that ends first is padded with zeros, below every byte of a name.
std::uint64_t KeyOf(const char* name, std::size_t from) {
  std::uint64_t key = 0;
  std::size_t i = 0;
  for (; i < 8 && name[from + i] != '\0'; ++i) {
    key = (key << 8) | static_cast<unsigned char>(name[from + i]);
  }
  return i == 0 ? 0 : key << (8 * (8 - i));  // a shift of 64 would be no shift at all
}

bool KeyBefore(const SortedFile& a, const SortedFile& b) { return a.key < b.key; }

// `descending`: the highest key first; files whose whole keys are the same
// by their names all the same.
void SortByVersionFrom(SortedFile* first, SortedFile* last, std::size_t from, std::size_t depth,
                       bool descending) {
  // By eight bytes of the version keys at a time, as SortByName sorts by
  // the names' bytes (a key that ended is zeros, before every key that goes
  // on); files whose whole keys are the same by their names.
  for (SortedFile* file = first; file != last; ++file) {
    file->key = VersionPrefix(file->record->name(), from, depth);
  }
  if (descending) {
    std::sort(first, last, [](const SortedFile& a, const SortedFile& b) { return a.key > b.key; });
  } else {
    std::sort(first, last, KeyBefore);
  }
  while (first != last) {
    SortedFile* same =
        std::find_if(first, last, [&](const SortedFile& f) { return f.key != first->key; });
    if (same - first > 1) {
      const bool goes_on = std::any_of(first, same, [&](const SortedFile& f) {
        bool more = false;
        VersionPrefix(f.record->name(), from, depth, &more);
        return more;
      });
      if (goes_on) {
        SortByVersionFrom(first, same, from, depth + 8, descending);
      } else {
        std::sort(first, same, [from](const SortedFile& a, const SortedFile& b) {
          return std::strcmp(a.record->name() + from, b.record->name() + from) < 0;
        });
      }
    }
    first = same;
  }
}

}  // namespace

void SortByName(SortedFile* first, SortedFile* last, std::size_t depth) {
  // By eight bytes of the names at a time, from `depth` on, which all of
  // them share before: most comparisons touch no name. Files whose eight
  // bytes are the same are sorted by the next eight, unless their names
  // ended there, which would make them the same name.
  for (SortedFile* file = first; file != last; ++file)
    file->key = KeyOf(file->record->name(), depth);
  std::sort(first, last, KeyBefore);
  while (first != last) {
    SortedFile* same =
        std::find_if(first, last, [&](const SortedFile& f) { return f.key != first->key; });
    if (same - first > 1 && (first->key & 0xFF) != 0) SortByName(first, same, depth + 8);
    first = same;
  }
}

void SortByVersion(SortedFile* first, SortedFile* last, std::size_t common) {
  // From where the names part (outside runs of digits and suffixes).
  if (first == last) return;
  SortByVersionFrom(first, last, VersionFrom(first->record->name(), common), 0, false);
}

void SortByVersionDescending(SortedFile* first, SortedFile* last, std::size_t common) {
  if (first == last) return;
  SortByVersionFrom(first, last, VersionFrom(first->record->name(), common), 0, true);
}

std::string OrderWords(std::string_view between, std::string_view last) {
  std::string words;
  for (std::size_t i = 0; i < std::size(kOrders); ++i) {
    if (i > 0) words += !last.empty() && i + 1 == std::size(kOrders) ? last : between;
    words += kOrders[i].word;
  }
  return words;
}

}  // namespace quendral
