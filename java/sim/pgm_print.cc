/*
 * Turns a gray image file into an impression: the file is read under a size cap, parsed, checked
 * for its sides and given a contact area worked out from its dark pixels. The contact comes from
 * two passes of the same line step, along the rows and then along the columns of what the rows
 * left. A failure on the way gives an empty result.
 */
#include "java/sim/pgm_print.h"

#include <algorithm>
#include <vector>

#include "sim/fingerprint/pgm.h"

namespace kit_jni {
namespace {

using sim::fingerprint::Grid;

// 1 where any cell within `reach` along one axis is set: a sliding count
// over a row (or column) of `count` cells `stride` apart.
void DilateLine(std::vector<uint8_t>& cells, size_t first, size_t stride, int count, int reach) {
  // prefix[i] counts the set cells before i, so a window costs one subtraction whatever its reach.
  // It is filled before the line is overwritten, so cells set here do not spread further.
  std::vector<int> prefix(static_cast<size_t>(count) + 1, 0);
  for (int i = 0; i < count; ++i) prefix[i + 1] = prefix[i] + (cells[first + i * stride] ? 1 : 0);
  for (int i = 0; i < count; ++i) {
    // The window is half-open and cut at the ends: with 40 cells and reach 6, cell 0 looks at 0 to
    // 6 and cell 39 at 33 to 39.
    const int lo = std::max(i - reach, 0);
    const int hi = std::min(i + reach + 1, count);
    cells[first + i * stride] = prefix[hi] - prefix[lo] > 0 ? 1 : 0;
  }
}

}  // namespace

Grid<uint8_t> ContactOf(const sim::fingerprint::GrayImage& image) {
  const int w = image.width();
  const int h = image.height();
  std::vector<uint8_t> cells(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      cells[static_cast<size_t>(y) * w + x] = image.at(x, y) < kRidgeLevel;
  for (int y = 0; y < h; ++y) DilateLine(cells, static_cast<size_t>(y) * w, 1, w, kContactReach);
  // Working on the rows' result makes the area square: one ridge pixel grows to 13 by 13, corners
  // included.
  for (int x = 0; x < w; ++x) DilateLine(cells, static_cast<size_t>(x), w, h, kContactReach);
  Grid<uint8_t> contact(w, h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) contact.at(x, y) = cells[static_cast<size_t>(y) * w + x];
  return contact;
}

std::optional<sim::fingerprint::Impression> PrintFromPgmFile(const std::string& path) {
  auto bytes = sim::fingerprint::ReadRegularFile(path, kMaxPrintFileBytes);
  if (!bytes.ok()) return std::nullopt;
  auto image = sim::fingerprint::ParsePgm(bytes.value());
  if (!image.ok()) return std::nullopt;
  sim::fingerprint::Impression print;
  print.image = std::move(image).value();
  // The byte cap alone does not bound a side: a 2049 by 1 image fits it and is refused here.
  if (print.image.width() < 1 || print.image.height() < 1 || print.image.width() > kMaxPrintSide ||
      print.image.height() > kMaxPrintSide) {
    return std::nullopt;
  }
  print.contact = ContactOf(print.image);
  return print;
}

}  // namespace kit_jni
