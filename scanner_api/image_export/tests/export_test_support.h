// Test support for the QVS_ exports: a scanner API with one test scanner
// whose single capture delivers the pixels a test chooses (the test sensors
// themselves deliver one grey level and a stamp), a scratch folder, and the
// business log lines a call writes.
#pragma once

#include <easylogging++.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/logging.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/testing/test_scanner_bus.h"

namespace scanner_api::export_test {

using Pixels = std::vector<uint8_t>;

// A test sensor whose capture frame carries `pixels` when they fit it.
class PatternSensor : public testing::TestSensor {
 public:
  PatternSensor(std::shared_ptr<testing::TestSensorScript> script, std::shared_ptr<Pixels> pixels)
      : TestSensor(std::move(script)), pixels_(std::move(pixels)) {}

  int CaptureImage(uint8_t** image, int* width, int* height) override {
    const int result = TestSensor::CaptureImage(image, width, height);
    if (result == 1 && *image != nullptr &&
        pixels_->size() == static_cast<size_t>(*width) * static_cast<size_t>(*height)) {
      std::copy(pixels_->begin(), pixels_->end(), *image);
    }
    return result;
  }

 private:
  std::shared_ptr<Pixels> pixels_;
};

// The scanner API initialised with one kind-5 scanner of width x height;
// uninitialised again when the object goes.
class CapturedScanner {
 public:
  static constexpr int kKind = 5;

  CapturedScanner(int width, int height) : width_(width), height_(height) {
    script_ = bus_.Plug(kKind, "EXPORT-SCANNER");
    script_->SetImageSize(width, height);
    auto script = script_;
    ProbeSources sources = bus_.Sources();
    for (SensorFactoryRow& row : sources.factory) {
      if (row.kind != kKind) continue;
      auto pixels = pixels_;
      row.create = [script, pixels](int index,
                                    HotPlugWindow) -> std::unique_ptr<sensor::CFingerprintSensor> {
        if (index != 0) return nullptr;
        return std::make_unique<PatternSensor>(script, pixels);
      };
    }
    sources_.emplace(std::move(sources));
    EXPECT_EQ(QVS_Init(), QVS_OK);
    EXPECT_EQ(QVS_GetScannerHandle(0, &handle_), QVS_OK);
  }

  void* handle() const { return handle_; }
  const std::shared_ptr<testing::TestSensorScript>& script() const { return script_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Captures `pixels` (width x height) through the API.
  void Capture(const Pixels& pixels) {
    *pixels_ = pixels;
    ASSERT_EQ(QVS_CaptureSingleImage(handle_), QVS_OK);
  }

 private:
  int width_;
  int height_;
  testing::TestScannerBus bus_;
  std::shared_ptr<testing::TestSensorScript> script_;
  std::shared_ptr<Pixels> pixels_ = std::make_shared<Pixels>();
  std::optional<testing::ScopedProbeSources> sources_;
  void* handle_ = nullptr;
};

// Images.
inline Pixels Uniform(int width, int height, uint8_t level) {
  return Pixels(static_cast<size_t>(width) * static_cast<size_t>(height), level);
}

// Every 8 x 8 block half bright: as busy as an image gets.
inline Pixels Checkerboard(int width, int height) {
  Pixels pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      pixels[static_cast<size_t>(y) * width + x] = (x + y) % 2 ? 255 : 0;
  }
  return pixels;
}

// Slanted ridges about 9 pixels apart, as smooth as a fingerprint, so lossy
// coding keeps them close.
inline Pixels Ridges(int width, int height) {
  Pixels pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double phase = (x + 0.4 * y) * 2.0 * 3.14159265358979 / 9.0;
      pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(128 + 90 * std::sin(phase));
    }
  }
  return pixels;
}

inline double MeanAbsoluteDifference(const Pixels& a, const Pixels& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-export-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The business log's lines written while `body` runs.
template <typename Body>
std::vector<std::string> BusinessLogOf(Body body) {
  ScratchFolder folder;
  platform::LogSettings settings;
  settings.to_file = true;
  settings.file_name = folder.File("business.log");
  platform::ConfigureLogger(platform::Logger::kBusiness, settings);
  body();
  el::Loggers::getLogger("business")->flush();
  // Back to no file; the name still points into the temporary folder, since
  // the logger opens the named file even when it does not write to it.
  platform::LogSettings quiet;
  quiet.file_name = (std::filesystem::temp_directory_path() / "kit-export-quiet.log").string();
  platform::ConfigureLogger(platform::Logger::kBusiness, quiet);
  std::ifstream in(settings.file_name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when one of `lines` contains `text`.
inline bool Logged(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace scanner_api::export_test
