/*
 * Loads and stores binary gray images and scores the difference between two of them. Reading takes
 * four header tokens in a fixed order from one stream, and the raster follows directly, so the
 * token reader must leave the stream exactly on the first pixel. A wrong format, a non-positive
 * size or too few pixel bytes gives an empty optional.
 */
#include "platform/wsq/testing/pgm_file.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

namespace platform::wsq::testing {

namespace {

// Next header token, skipping white space and '#' comments.
bool ReadToken(std::istream& in, std::string& token) {
  token.clear();
  for (int c = in.get(); c != EOF; c = in.get()) {
    if (c == '#') {
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    } else if (std::isspace(c)) {
      // Only one white-space byte is consumed after a token, so a first pixel whose value is a
      // white-space code is kept as data.
      if (!token.empty()) return true;
    } else {
      token.push_back(static_cast<char>(c));
    }
  }
  return !token.empty();
}

}  // namespace

std::optional<GrayImage> ReadPgm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic, w, h, maxval;
  if (!in || !ReadToken(in, magic) || magic != "P5" || !ReadToken(in, w) || !ReadToken(in, h) ||
      !ReadToken(in, maxval) || maxval != "255") {
    return std::nullopt;
  }
  GrayImage image;
  image.width = std::stoi(w);
  image.height = std::stoi(h);
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  image.pixels.resize(size_t(image.width) * image.height);
  in.read(reinterpret_cast<char*>(image.pixels.data()), image.pixels.size());
  if (in.gcount() != static_cast<std::streamsize>(image.pixels.size())) return std::nullopt;
  return image;
}

bool WritePgm(const std::filesystem::path& path, const GrayImage& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
  return static_cast<bool>(out);
}

double Psnr(const GrayImage& a, const GrayImage& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    const double d = double(a.pixels[i]) - b.pixels[i];
    sum += d * d;
  }
  if (sum == 0.0) return std::numeric_limits<double>::infinity();
  // The mean squared error is sum / size: if every pixel is off by 1, the result is 10 *
  // log10(65025), about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 * a.pixels.size() / sum);
}

}  // namespace platform::wsq::testing
