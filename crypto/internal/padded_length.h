// Rounding of a buffer length up to whole cipher blocks, refusing what an int cannot hold.
#pragma once

#include <climits>

namespace crypto::internal {

// `length` rounded up to a multiple of `block`, or 0 when length is 0 or below or the result
// would not fit an int.
constexpr int PaddedLength(int length, int block) {
  if (length <= 0 || length > INT_MAX - (block - 1)) return 0;
  return (length + (block - 1)) / block * block;
}

}  // namespace crypto::internal
