#include "sensor/type3/fake_finger_measures.h"

#include <algorithm>
#include <vector>

namespace sensor::type3 {
namespace {

// Smoothed profile: the centre counts twice over a 23-entry window with the
// index held inside the profile.
std::vector<int> Smooth(const std::vector<int>& p) {
  const int n = static_cast<int>(p.size());
  std::vector<int> s(p.size());
  for (int i = 0; i < n; ++i) {
    int sum = p[i];
    for (int k = -11; k <= 11; ++k) sum += p[std::clamp(i + k, 0, n - 1)];
    s[i] = sum / 24;
  }
  return s;
}

int StrongestMark(const std::vector<int>& s) {
  const int n = static_cast<int>(s.size());
  int best = 0, up = 0, down = 0, flat = 0;
  for (int i = 1; i < n; ++i) {
    const int a = s[i - 1], b = s[i];
    if (a < b) {
      ++up;
      flat = 0;
    } else if (b < a && up > 0) {
      ++down;
    } else if (a == b) {
      ++flat;
    }
    if (up > 1 && down > 1) {
      const int c = i - 1 - flat / 2;
      int t = 0;
      for (int k = -15; k <= 15; ++k) t += s[c] - s[std::clamp(c + k, 0, n - 1)];
      if (t >= 1 && t / 32 >= 4) best = std::max(best, t / 32);
      up = down = flat = 0;
    }
  }
  return best;
}

}  // namespace

void InvertMask(const uint8_t* const* source, uint8_t* const* destination, int w, int h) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) destination[y][x] = static_cast<uint8_t>(255 - source[y][x]);
  }
}

int ErodeCount(const uint8_t* const* source, uint8_t* const* destination, int w, int h, int r) {
  for (int y = 0; y < h; ++y) std::fill(destination[y], destination[y] + w, uint8_t{0});
  int count = 0;
  for (int y = r; y < h - r; ++y) {
    for (int x = r; x < w - r; ++x) {
      if (source[y][x] == 0) continue;
      bool hole = false;
      for (int dy = -r; dy <= r && !hole; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          if (source[y + dy][x + dx] == 0) {
            hole = true;
            break;
          }
        }
      }
      if (hole) {
        for (int dy = -r; dy <= r; ++dy) {
          std::fill(destination[y + dy] + x - r, destination[y + dy] + x + r + 1, uint8_t{0});
        }
      } else {
        destination[y][x] = 255;
        ++count;
      }
    }
  }
  return count;
}

void MarkEnclosedRuns(const uint8_t* const* source, uint8_t* const* destination, int w, int h) {
  for (int y = 0; y < h; ++y) std::fill(destination[y], destination[y] + w, uint8_t{255});
  for (int y = 0; y < h; ++y) {
    int s = -1;
    for (int x = 0; x + 1 < w; ++x) {
      if (source[y][x] == 0 && source[y][x + 1] != 0) s = x + 1;
      if (source[y][x] != 0 && source[y][x + 1] == 0 && s >= 0 && s < x) {
        std::fill(destination[y] + s, destination[y] + x + 1, uint8_t{0});
      }
    }
  }
  for (int x = 0; x < w; ++x) {
    int s = -1;
    for (int y = 0; y + 1 < h; ++y) {
      if (source[y][x] == 0 && source[y + 1][x] != 0) s = y + 1;
      if (source[y][x] != 0 && source[y + 1][x] == 0 && s >= 0 && s < y) {
        for (int k = s; k <= y; ++k) destination[k][x] = 0;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) destination[y][x] = destination[y][x] == 0 ? 255 : 0;
  }
}

int EnclosedRunRatio(const uint8_t* const* mask, int w, int h) {
  std::vector<uint8_t> a_pixels(static_cast<size_t>(w) * h), b_pixels(a_pixels.size());
  std::vector<uint8_t*> a(h), b(h);
  for (int y = 0; y < h; ++y) {
    a[y] = a_pixels.data() + static_cast<size_t>(y) * w;
    b[y] = b_pixels.data() + static_cast<size_t>(y) * w;
  }
  MarkEnclosedRuns(mask, a.data(), w, h);
  ErodeCount(a.data(), b.data(), w, h, 1);
  ErodeCount(b.data(), a.data(), w, h, 1);
  const int e = ErodeCount(a.data(), b.data(), w, h, 1);
  int n = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) n += mask[y][x] == 0 || b[y][x] == 0;
  }
  return static_cast<int>(static_cast<long long>(e) * 1000 / (n + 1));
}

int StripeStrength(const uint8_t* const* image, int w, int h) {
  std::vector<int> columns(w, 0), rows(h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      columns[x] += 255 - image[y][x];
      rows[y] += 255 - image[y][x];
    }
  }
  for (int& c : columns) c /= h;
  for (int& r : rows) r /= w;
  return std::max(StrongestMark(Smooth(columns)), StrongestMark(Smooth(rows)));
}

}  // namespace sensor::type3
