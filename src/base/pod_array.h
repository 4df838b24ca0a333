// A growable array of trivially copyable values on malloc/realloc.
//
// Growth goes through realloc so that the large blocks of a big page can be
// remapped in place instead of copied, keeping the peak memory near the
// page's own size.
#ifndef QUENDRAL_BASE_POD_ARRAY_H_
#define QUENDRAL_BASE_POD_ARRAY_H_

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace quendral {

template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  PodArray(const PodArray& other) { append(other.data_, other.size_); }
  PodArray& operator=(const PodArray& other) {
    if (this != &other) {
      clear();
      append(other.data_, other.size_);
    }
    return *this;
  }
  PodArray(PodArray&& other) noexcept { Swap(other); }
  PodArray& operator=(PodArray&& other) noexcept {
    PodArray(std::move(other)).Swap(*this);
    return *this;
  }
  ~PodArray() { std::free(data_); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  void clear() { size_ = 0; }

  // Makes room for `count` values in all; the content is kept.
  void reserve(std::size_t count) {
    if (count <= capacity_) return;
    void* grown = std::realloc(data_, count * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = count;
  }

  // Appends `count` uninitialised values and returns where they start.
  T* grow_by(std::size_t count) {
    if (capacity_ - size_ < count) reserve(NextCapacity(size_ + count));
    T* at = data_ + size_;
    size_ += count;
    return at;
  }

  void push_back(T value) { *grow_by(1) = value; }

  void append(const T* values, std::size_t count) {
    if (count != 0) std::memcpy(grow_by(count), values, count * sizeof(T));
  }

  // Drops values past `count`; never grows.
  void truncate(std::size_t count) {
    if (count < size_) size_ = count;
  }

 private:
  std::size_t NextCapacity(std::size_t needed) const {
    std::size_t doubled = capacity_ < 8 ? 16 : capacity_ * 2;
    return doubled > needed ? doubled : needed;
  }

  void Swap(PodArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quendral

#endif  // QUENDRAL_BASE_POD_ARRAY_H_
