// fp_eval [--threads N] DIR
//
// Accuracy and speed of extraction and verification on a fingerprint data
// set: every <finger>_<impression>.pgm or .bmp in DIR is read as a 500 dpi
// image, extracted with the preset for file images into a compact template
// and every unordered pair is scored once with QVM_VerifyEx at the matcher's
// default settings. An image that fails extraction scores 0 in all its pairs;
// the names of such images are listed. A command line it does not know or a
// folder it cannot read ends with the reason and exit status 2.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "bench/fp_eval/error_rates.h"
#include "bench/fp_eval/eval_options.h"
#include "bench/fp_eval/gray_image_file.h"
#include "engine/core/compact_template.h"
#include "engine/core/row_image.h"
#include "engine/extract/extract_features.h"
#include "engine/match/match_policy.h"
#include "engine/match/qvm_api.h"
#include "scanner_api/presets/extraction_presets.h"

namespace fp_eval {
namespace {

// The template buffer of the scanner API's default extraction (384 bytes);
// measured against 1024 and 4096 bytes it gives the same or a lower EER.
constexpr int kTemplateBytes = 384;

constexpr int kVariant = 3;

struct Sample {
  std::string path;
  std::string finger;
  std::vector<uint8_t> templ;
  bool ok = false;
  bool readable = false;
  int minutiae = 0;
  int quality = 0;  // the extractor's 0..100 image quality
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
  s.readable = true;
  engine::RowImage rows(img->width, img->height);
  std::copy(img->pixels.begin(), img->pixels.end(), rows.data());
  engine::ExtractorContext ctx;
  scanner_api::ApplyExtractionDefaults(scanner_api::kImageExtractionKind, &ctx);
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  const auto start = std::chrono::steady_clock::now();
  const int ok = engine::ExtractFeatures(&ctx, img->width, img->height, rows.rows(), 100, set.get(),
                                         info.get(), kTemplateBytes, kVariant);
  s.templ.assign(kTemplateBytes, 0);
  engine::WriteCompactTemplate(&ctx, set.get(), info->keyByte, s.templ.data(), kTemplateBytes);
  s.extract_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  s.ok = ok == 1;
  s.minutiae = set->count;
  s.quality = info->quality;
}

// One matcher handle at its default settings, as users create it; the
// matching calls may share it across threads.
class Matcher {
 public:
  Matcher() { QVM_Create(&handle_); }
  ~Matcher() { QVM_Delete(handle_); }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  int Score(const std::vector<uint8_t>& t1, const std::vector<uint8_t>& t2) const {
    float score = 0;
    int verified = 0;
    const int rc = QVM_VerifyEx(handle_, t1.data(), static_cast<int>(t1.size()), t2.data(),
                                static_cast<int>(t2.size()), &score, &verified);
    // The API reports the 0..9999 match score as a fraction of 10000.
    return rc == QVM_OK ? static_cast<int>(std::lround(score * 10000.0f)) : 0;
  }

 private:
  void* handle_ = nullptr;
};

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

constexpr int kUsageStatus = 2;

// The samples of the folder, or nullopt with the reason printed.
std::optional<std::vector<Sample>> ListSamples(const std::string& dir) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    std::fprintf(stderr, "fp_eval: %s: %s\n", dir.c_str(),
                 error ? error.message().c_str() : "not a folder");
    return std::nullopt;
  }
  std::vector<Sample> samples;
  std::filesystem::directory_iterator it(dir, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const auto& p = it->path();
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    Sample s;
    if ((ext == ".pgm" || ext == ".bmp") && ParseName(p, s.finger)) {
      s.path = p.string();
      samples.push_back(std::move(s));
    }
  }
  if (error) {
    std::fprintf(stderr, "fp_eval: %s: %s\n", dir.c_str(), error.message().c_str());
    return std::nullopt;
  }
  return samples;
}

int Run(int threads, const std::string& dir) {
  auto listed = ListSamples(dir);
  if (!listed) return kUsageStatus;
  std::vector<Sample> samples = std::move(*listed);
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.path < b.path; });
  RunParallel(threads, samples.size(), [&](size_t i) { Extract(samples[i]); });
  std::vector<double> ms;
  int failed = 0;
  double minutiae = 0;
  double quality = 0;
  for (const Sample& s : samples) {
    ms.push_back(s.extract_ms);
    failed += !s.ok;
    minutiae += s.minutiae;
    quality += s.quality;
    if (!s.ok) {
      std::printf("extraction failed: %s (%s)\n",
                  std::filesystem::path(s.path).filename().string().c_str(),
                  s.readable ? "too few minutiae or image refused" : "unreadable image");
    }
  }
  const double n = samples.empty() ? 1.0 : static_cast<double>(samples.size());
  std::printf(
      "images %zu failures %d median extraction %.2f ms mean minutiae %.1f mean quality %.1f\n",
      samples.size(), failed, Median(ms), minutiae / n, quality / n);

  struct Pair {
    size_t a, b;
    int score = 0;
    double us = 0;
  };
  std::vector<Pair> pairs;
  for (size_t a = 0; a < samples.size(); ++a) {
    for (size_t b = a + 1; b < samples.size(); ++b) pairs.push_back({a, b});
  }
  const Matcher matcher;
  RunParallel(threads, pairs.size(), [&](size_t i) {
    Pair& p = pairs[i];
    if (!samples[p.a].ok || !samples[p.b].ok) return;  // a failed image scores 0
    const auto start = std::chrono::steady_clock::now();
    p.score = matcher.Score(samples[p.a].templ, samples[p.b].templ);
    p.us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  });
  std::vector<int> genuine, impostor;
  std::vector<double> us;
  for (const Pair& p : pairs) {
    (samples[p.a].finger == samples[p.b].finger ? genuine : impostor).push_back(p.score);
    if (p.us > 0) us.push_back(p.us);
  }
  const ErrorRates rates(genuine, impostor, 9999);
  std::printf("genuine pairs %zu impostor pairs %zu\n", genuine.size(), impostor.size());
  std::printf("EER %.2f %%  FNMR at FMR 1 %%: %.2f %%  FNMR at FMR 0.1 %%: %.2f %%\n", rates.Eer(),
              rates.FnmrAtFmr(1.0), rates.FnmrAtFmr(0.1));
  for (int level = 1; level <= 7; ++level) {
    const int t = engine::ThresholdFor(false, level);
    std::printf("security level %d (score >= %d): FMR %.3f %%  FNMR %.2f %%\n", level, t,
                rates.Fmr(t), rates.Fnmr(t));
  }
  std::printf("median verify %.1f us\n", Median(us));
  std::printf(
      "RESULT eer=%.2f fnmr_fmr1=%.2f fnmr_fmr01=%.2f extract_ms=%.2f verify_us=%.1f failed=%d\n",
      rates.Eer(), rates.FnmrAtFmr(1.0), rates.FnmrAtFmr(0.1), Median(ms), Median(us), failed);
  return 0;
}

}  // namespace
}  // namespace fp_eval

int main(int argc, char** argv) {
  const auto parsed = fp_eval::ParseEvalOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto* error = std::get_if<fp_eval::UsageError>(&parsed)) {
    std::fprintf(stderr, "fp_eval: %s\n%s\n", error->reason.c_str(), fp_eval::kUsage);
    return fp_eval::kUsageStatus;
  }
  const auto& options = std::get<fp_eval::EvalOptions>(parsed);
  return fp_eval::Run(options.threads, options.dir);
}
