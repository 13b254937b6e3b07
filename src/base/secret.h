// Buffers for secret bytes and text (keys, credentials, tokens, response bodies).
// Their whole allocation, spare capacity included, is zeroed before it is freed,
// and they cannot be copied by accident: copies are made with clone().
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/secure_zero.h"

namespace brelmo {

template <typename T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <typename U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <typename U>
  friend bool operator==(const ZeroingAllocator&, const ZeroingAllocator<U>&) noexcept {
    return true;
  }
};

// std::vector never keeps elements inline, so every byte it ever held passes through
// the zeroing allocator (growth reallocations included).
template <typename T>
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t size) : data_(size) {}
  SecretBuffer(const T* data, std::size_t size) : data_(data, data + size) {}
  explicit SecretBuffer(std::string_view text) requires std::is_same_v<T, char> : data_(text.begin(), text.end()) {}

  SecretBuffer(SecretBuffer&&) noexcept = default;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      wipe();
      data_ = std::move(other.data_);
    }
    return *this;
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe(); }

  SecretBuffer clone() const { return SecretBuffer(data_.data(), data_.size()); }

  // Zeroes the current contents and empties the buffer; capacity is zeroed on release.
  void wipe() noexcept {
    secure_zero(data_.data(), data_.capacity() * sizeof(T));
    data_.clear();
  }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  void resize(std::size_t size) { data_.resize(size); }
  void reserve(std::size_t size) { data_.reserve(size); }
  void append(const T* data, std::size_t size) { data_.insert(data_.end(), data, data + size); }
  void push_back(T value) { data_.push_back(value); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  std::span<T> span() { return data_; }
  std::span<const T> span() const { return data_; }
  std::string_view view() const requires std::is_same_v<T, char> { return {data_.data(), data_.size()}; }

  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) { return a.data_ == b.data_; }

 private:
  std::vector<T, ZeroingAllocator<T>> data_;
};

using SecretBytes = SecretBuffer<std::uint8_t>;
using SecretText = SecretBuffer<char>;

}  // namespace brelmo
