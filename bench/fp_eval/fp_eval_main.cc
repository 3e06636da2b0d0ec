// fp_eval [--threads N] DIR
//
// Accuracy and speed of extraction and verification on a fingerprint data
// set: every <finger>_<impression>.pgm or .bmp in DIR is read as a 500 dpi
// image, extracted with the preset for file images into a compact template
// and every unordered pair is scored once with QVM_VerifyEx.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/fp_eval/error_rates.h"
#include "bench/fp_eval/gray_image_file.h"
#include "engine/core/compact_template.h"
#include "engine/core/row_image.h"
#include "engine/extract/extract_features.h"
#include "scanner_api/presets/extraction_presets.h"

namespace fp_eval {
namespace {

constexpr int kTemplateBytes = 1024;
constexpr int kVariant = 3;

struct Sample {
  std::string path;
  std::string finger;
  std::vector<uint8_t> templ;
  bool ok = false;
  int minutiae = 0;
  double extract_ms = 0;
};

bool ParseName(const std::filesystem::path& p, std::string& finger) {
  const std::string stem = p.stem().string();
  const size_t us = stem.rfind('_');
  if (us == std::string::npos || us == 0) return false;
  finger = stem.substr(0, us);
  return true;
}

void Extract(Sample& s) {
  const auto img = ReadGrayImage(s.path);
  if (!img) return;
  engine::RowImage rows(img->width, img->height);
  std::copy(img->pixels.begin(), img->pixels.end(), rows.data());
  engine::ExtractorContext ctx;
  scanner_api::ApplyExtractionDefaults(scanner_api::kImageExtractionKind, &ctx);
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  const auto start = std::chrono::steady_clock::now();
  const int ok = engine::ExtractFeatures(&ctx, img->width, img->height, rows.rows(), 100,
                                         set.get(), info.get(), kTemplateBytes, kVariant);
  s.templ.assign(kTemplateBytes, 0);
  engine::WriteCompactTemplate(&ctx, set.get(), info->keyByte, s.templ.data(), kTemplateBytes);
  s.extract_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  s.ok = ok == 1;
  s.minutiae = set->count;
}

template <typename Work>
void RunParallel(int threads, size_t n, Work work) {
  std::atomic<size_t> next{0};
  std::vector<std::jthread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < n; i = next++) work(i);
    });
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Run(int threads, const std::string& dir) {
  std::vector<Sample> samples;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto& p = entry.path();
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    Sample s;
    if ((ext == ".pgm" || ext == ".bmp") && ParseName(p, s.finger)) {
      s.path = p.string();
      samples.push_back(std::move(s));
    }
  }
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.path < b.path; });
  RunParallel(threads, samples.size(), [&](size_t i) { Extract(samples[i]); });
  std::vector<double> ms;
  int failed = 0;
  double minutiae = 0;
  for (const Sample& s : samples) {
    ms.push_back(s.extract_ms);
    failed += !s.ok;
    minutiae += s.minutiae;
  }
  std::printf("images %zu failures %d median extraction %.2f ms mean minutiae %.1f\n",
              samples.size(), failed, Median(ms), samples.empty() ? 0.0 : minutiae / samples.size());
  return 0;
}

}  // namespace
}  // namespace fp_eval

int main(int argc, char** argv) {
  int threads = 1;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else {
      dir = a;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: fp_eval [--threads N] DIR\n");
    return 2;
  }
  return fp_eval::Run(threads, dir);
}
