#include "engine/core/template_size_fit.h"

#include <algorithm>

namespace engine {
namespace {

// 4-byte records store half coordinates in one byte each.
constexpr int kSizeFitCoordinateLimit = 512;

// The crop frame in pixels; left/top inclusive, right/bottom exclusive.
struct Frame {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  int Blocks() const { return ((bottom - top) * ((right - left) / kBlockSize)) / kBlockSize; }
};

// Box of the blocks that carry a direction; the whole map when none does.
Frame ForegroundBox(const MinutiaSet& set) {
  const int width = std::min<int>(set.blockWidth, kBlockMapStride);
  const int height = std::min<int>(set.blockHeight, kBlockMapStride);
  int c0 = width, c1 = -1, r0 = height, r1 = -1;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      if (IsUnusableBlock(set.blockMap[row][column])) continue;
      c0 = std::min(c0, column);
      c1 = std::max(c1, column);
      r0 = std::min(r0, row);
      r1 = std::max(r1, row);
    }
  }
  if (c1 < 0) return Frame{0, 0, kBlockSize * width, kBlockSize * height};
  return Frame{kBlockSize * c0, kBlockSize * r0, kBlockSize * (c1 + 1), kBlockSize * (r1 + 1)};
}

// Keeps, in order, the minutiae inside the frame.
void KeepInside(MinutiaSet* set, const Frame& f) {
  RetainMinutiae(set, [set, &f](int i) {
    return set->x[i] >= f.left && set->x[i] < f.right && set->y[i] >= f.top && set->y[i] < f.bottom;
  });
}

int TemplateSize(const ExtractorContext& c, int blocks, int count) {
  const int map_bytes = c.packedBlockMap ? (blocks + 1) / 2 : blocks;
  return map_bytes + count * c.bytesPerMinutia + 8;
}

// Richest layout for the frame; 4-byte records only when 5-byte ones with a
// packed map do not fit.
void ChooseLayout(ExtractorContext* c, const MinutiaSet& set, const Frame& f, int limit) {
  c->bytesPerMinutia = 5;
  c->packedBlockMap = 0;
  if (TemplateSize(*c, f.Blocks(), set.count) <= limit) return;
  c->packedBlockMap = 1;
  if (TemplateSize(*c, f.Blocks(), set.count) <= limit) return;
  c->bytesPerMinutia = 4;
}

// True when the frame's template fits and its records can hold every
// coordinate relative to the frame (4-byte records stop at 511).
bool Fits(const ExtractorContext& c, const MinutiaSet& set, const Frame& f, int limit) {
  if (TemplateSize(c, f.Blocks(), set.count) > limit) return false;
  if (c.bytesPerMinutia != 4) return true;
  for (int i = 0; i < set.count; ++i) {
    if (set.x[i] - f.left >= kSizeFitCoordinateLimit ||
        set.y[i] - f.top >= kSizeFitCoordinateLimit) {
      return false;
    }
  }
  return true;
}

struct Centre {
  int x = 0, y = 0;
};

Centre FindCentre(const MinutiaSet& set, const ExtractionInfo* info, const Frame& f) {
  if (info != nullptr) {
    int64_t sx = 0, sy = 0, cores = 0;
    const int n = std::clamp(info->singularCount, 0, kMaxSingularPoints);
    for (int i = 0; i < n; ++i) {
      if (info->singularType[i] != 1) continue;
      sx += info->singularX[i];
      sy += info->singularY[i];
      ++cores;
    }
    if (cores > 0 && (sx / cores != 0 || sy / cores != 0)) {
      return Centre{static_cast<int>(sx / cores), static_cast<int>(sy / cores)};
    }
  }
  if (set.count == 0) return Centre{(f.left + f.right) / 2, (f.top + f.bottom) / 2};
  int64_t sx = 0, sy = 0;
  for (int i = 0; i < set.count; ++i) {
    sx += set.x[i];
    sy += set.y[i];
  }
  return Centre{static_cast<int>(sx / set.count), static_cast<int>(sy / set.count)};
}

// Cuts 16-pixel strips from the side farthest from the centre until the
// template fits or the frame is gone.
void CutAroundCentre(const ExtractorContext& c, MinutiaSet* set, const ExtractionInfo* info,
                     Frame* f, int limit) {
  const Centre centre = FindCentre(*set, info, *f);
  const int cx = centre.x / kBlockSize * kBlockSize;
  const int cy = centre.y / kBlockSize * kBlockSize;
  int dl = cx - f->left, dr = f->right - cx, du = cy - f->top, dd = f->bottom - cy;
  while (!f->empty() && !Fits(c, *set, *f, limit)) {
    if (dl >= dr && dl >= dd && dl >= du) {
      f->left += kBlockSize;
      dl -= kBlockSize;
    } else if (dr >= dd && dr >= du) {
      f->right -= kBlockSize;
      dr -= kBlockSize;
    } else if (dd > du) {
      f->bottom -= kBlockSize;
      dd -= kBlockSize;
    } else {
      f->top += kBlockSize;
      du -= kBlockSize;
    }
    KeepInside(set, *f);
  }
}

void CutFromBottom(const ExtractorContext& c, MinutiaSet* set, Frame* f, int limit) {
  while (!f->empty() && !Fits(c, *set, *f, limit)) {
    f->bottom -= kBlockSize;
    KeepInside(set, *f);
  }
}

// Moves the frame to the origin: coordinates, singular points, crop origin
// and block map.
void MoveFrameToOrigin(ExtractorContext* c, MinutiaSet* set, ExtractionInfo* info, const Frame& f) {
  c->cropX += f.left;
  c->cropY += f.top;
  for (int i = 0; i < set->count; ++i) {
    set->x[i] = static_cast<int16_t>(set->x[i] - f.left);
    set->y[i] = static_cast<int16_t>(set->y[i] - f.top);
  }
  if (info != nullptr) {
    const int n = std::clamp(info->singularCount, 0, kMaxSingularPoints);
    for (int i = 0; i < n; ++i) {
      info->singularX[i] = static_cast<int16_t>(info->singularX[i] - f.left);
      info->singularY[i] = static_cast<int16_t>(info->singularY[i] - f.top);
    }
  }
  const int c0 = f.left / kBlockSize, r0 = f.top / kBlockSize;
  const int width = std::max(0, f.right / kBlockSize - c0);
  const int height = std::max(0, f.bottom / kBlockSize - r0);
  for (int row = 0; row < kBlockMapStride; ++row) {
    auto& target = set->blockMap[row];
    if (row < height) {
      std::copy_n(set->blockMap[row + r0].begin() + c0, width, target.begin());
      std::fill(target.begin() + width, target.end(), kBackgroundBlock);
    } else {
      target.fill(kBackgroundBlock);
    }
  }
  set->blockWidth = static_cast<uint8_t>(width);
  set->blockHeight = static_cast<uint8_t>(height);
}

template <typename Cut>
void Fit(ExtractorContext* context, MinutiaSet* set, ExtractionInfo* info, int limit, Cut cut) {
  set->count = std::clamp(set->count, 0, set->capacity());
  if (set->count == 0) return;
  Frame frame = ForegroundBox(*set);
  // Minutiae outside the foreground box cannot be stored in the cropped
  // frame; dropping them first keeps them from forcing extra cuts.
  KeepInside(set, frame);
  ChooseLayout(context, *set, frame, limit);
  cut(set, &frame);
  MoveFrameToOrigin(context, set, info, frame);
}

}  // namespace

void FitToTemplateSize(ExtractorContext* context, MinutiaSet* set, ExtractionInfo* info,
                       int limit) {
  Fit(context, set, info, limit,
      [&](MinutiaSet* s, Frame* f) { CutAroundCentre(*context, s, info, f, limit); });
}

void FitToTemplateSizeFromBottom(ExtractorContext* context, MinutiaSet* set, ExtractionInfo* info,
                                 int limit) {
  Fit(context, set, info, limit,
      [&](MinutiaSet* s, Frame* f) { CutFromBottom(*context, s, f, limit); });
}

}  // namespace engine
