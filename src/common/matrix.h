#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

/// A column-major view of a table held elsewhere: element (i, j), counted
/// from 0, lies at data[j * ld + i]. The leading dimension is the row
/// capacity of the storage, which may exceed the rows in use.
template <class T>
struct MatrixView {
  T* data = nullptr;
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::int32_t ld = 0;

  T& operator()(std::int32_t i, std::int32_t j) const {
    assert(i >= 0 && i < ld && j >= 0 && j < cols);
    return data[static_cast<std::ptrdiff_t>(j) * ld + i];
  }
  T* column(std::int32_t j) const { return data + static_cast<std::ptrdiff_t>(j) * ld; }
  operator MatrixView<const T>() const { return {data, rows, cols, ld}; }
};
