#include "platform/wsq/internal/huffman_table.h"

#include <algorithm>

namespace platform::wsq::internal {

namespace {

constexpr int kReserved = 256;  // the extra code point that is dropped at the end
constexpr int kEntries = 257;

// Index of the least frequent entry (ties: the largest index), skipping `not_this`.
int LeastFrequent(const std::array<uint64_t, kEntries>& freq, int not_this) {
  int best = -1;
  for (int i = 0; i < kEntries; ++i) {
    if (freq[i] == 0 || i == not_this) continue;
    if (best < 0 || freq[i] <= freq[best]) best = i;
  }
  return best;
}

// Code length of every entry by repeatedly merging the two rarest subtrees.
std::array<int, kEntries> CodeLengths(const std::array<uint32_t, 256>& counts) {
  std::array<uint64_t, kEntries> freq{};
  std::copy(counts.begin(), counts.end(), freq.begin());
  freq[kReserved] = 1;
  std::array<int, kEntries> size{}, next{};
  next.fill(-1);
  for (;;) {
    int v1 = LeastFrequent(freq, -1);
    int v2 = LeastFrequent(freq, v1);
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    for (++size[v1]; next[v1] >= 0; ++size[v1]) v1 = next[v1];
    next[v1] = v2;
    for (++size[v2]; next[v2] >= 0; ++size[v2]) v2 = next[v2];
  }
  return size;
}

}  // namespace

HuffmanTable BuildHuffmanTable(const std::array<uint32_t, 256>& counts) {
  HuffmanTable table;
  const std::array<int, kEntries> size = CodeLengths(counts);
  std::array<int, kEntries + 1> bits{};  // by length; lengths never exceed the entry count
  int longest = 0;
  for (int s : size) {
    if (s > 0) ++bits[s];
    longest = std::max(longest, s);
  }
  if (longest == 0) return table;  // nothing to code: an empty table
  // Shorten codes beyond the limit: a pair at the longest length shares a
  // prefix; one of them moves up beside a shorter code that becomes a prefix.
  for (int i = longest; i > kMaxCodeLength; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  int i = std::min(longest, kMaxCodeLength);
  while (bits[i] == 0) --i;
  bits[i] -= 1;  // the reserved code point
  for (int l = 1; l <= kMaxCodeLength; ++l) table.bits[l - 1] = static_cast<uint8_t>(bits[l]);
  // Symbols in order of their original length, then value; the reserved
  // entry, being the largest, falls on the dropped last code.
  for (int l = 1; l <= longest; ++l) {
    for (int sym = 0; sym < 256; ++sym) {
      if (size[sym] == l) table.values.push_back(static_cast<uint8_t>(sym));
    }
  }
  return table;
}

std::optional<HuffmanCodes> AssignCodes(const HuffmanTable& table) {
  HuffmanCodes codes;
  uint32_t code = 0;
  size_t k = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l) {
    for (int n = 0; n < table.bits[l - 1]; ++n, ++k, ++code) {
      if (k >= table.values.size() || code >= (1u << l)) return std::nullopt;
      codes.code[table.values[k]] = static_cast<uint16_t>(code);
      codes.length[table.values[k]] = static_cast<uint8_t>(l);
    }
    code <<= 1;
  }
  return codes;
}

std::optional<HuffmanDecoder> HuffmanDecoder::Create(const HuffmanTable& table) {
  HuffmanDecoder d;
  int32_t code = 0;
  int32_t k = 0;
  for (int l = 0; l < kMaxCodeLength; ++l) {
    const int n = table.bits[l];
    d.value_index_[l] = k;
    d.min_code_[l] = code;
    d.max_code_[l] = n > 0 ? code + n - 1 : -1;
    code += n;
    k += n;
    if (code > (1 << (l + 1)) || static_cast<size_t>(k) > table.values.size()) return std::nullopt;
    code <<= 1;
  }
  d.values_ = table.values;
  return d;
}

}  // namespace platform::wsq::internal
