/*
 * Turns a folder of fingerprint images into per-image analyses and a score for each pair of
 * images, and derives statistics from them. RateDataset lists the files, then makes two parallel
 * passes: the first fills in analysis and template of each image, the second matches the templates
 * pair by pair. The second needs the first to be complete. The functions after it work on the
 * finished scores and share no state.
 */
#include "bench/fp_quality/dataset_scores.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "bench/fp_eval/gray_image_file.h"
#include "engine/core/compact_template.h"
#include "engine/core/row_image.h"
#include "engine/extract/extract_features.h"
#include "engine/match/qvm_api.h"
#include "scanner_api/presets/extraction_presets.h"

namespace fp_quality {
namespace {

constexpr int kTemplateBytes = 384;
constexpr int kGridPipeline = 3;

// Workers draw the next index from a shared counter, so a slow item does not hold up the others.
// The call returns when the work is done, because the jthread destructors join. A thread count
// below 1 gives one worker.
template <typename Work>
void RunParallel(int threads, size_t n, Work work) {
  std::atomic<size_t> next{0};
  // Declared after the counter so that it is destroyed, and its threads joined, before the counter
  // goes.
  std::vector<std::jthread> pool;
  for (int t = 0; t < std::max(1, threads); ++t) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < n; i = next++) work(i);
    });
  }
}

// An unreadable image keeps readable false and an empty template, yet stays in the list and in its
// pairs.
void Rate(const std::string& path, RatedImage& image) {
  const auto gray = fp_eval::ReadGrayImage(path);
  if (!gray) return;
  image.readable = true;
  image.analysis = scanner_api::nfiq::AnalyseImage(gray->pixels.data(), gray->width, gray->height);
  engine::RowImage rows(gray->width, gray->height);
  std::copy(gray->pixels.begin(), gray->pixels.end(), rows.data());
  engine::ExtractorContext ctx;
  scanner_api::ApplyExtractionDefaults(scanner_api::kImageExtractionKind, &ctx);
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  engine::ExtractFeatures(&ctx, gray->width, gray->height, rows.rows(), 100, set.get(), info.get(),
                          kTemplateBytes, kGridPipeline);
  image.templ.assign(kTemplateBytes, 0);
  engine::WriteCompactTemplate(&ctx, set.get(), info->keyByte, image.templ.data(), kTemplateBytes);
}

// Scales the matcher's score to an integer, 0.1234 to 1234; a failed call counts as score 0.
int MatchScore(void* matcher, const std::vector<uint8_t>& t1, const std::vector<uint8_t>& t2) {
  float score = 0;
  int verified = 0;
  const int rc = QVM_VerifyEx(matcher, t1.data(), static_cast<int>(t1.size()), t2.data(),
                              static_cast<int>(t2.size()), &score, &verified);
  return rc == QVM_OK ? static_cast<int>(std::lround(score * 10000.0f)) : 0;
}

// Zero-based ranks, with equal values sharing the mean of their positions: {5, 7, 7, 9} gives 0,
// 1.5, 1.5, 3.
std::vector<double> Ranks(const std::vector<double>& v) {
  std::vector<size_t> order(v.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
  std::vector<double> ranks(v.size());
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
    for (size_t k = i; k <= j; ++k) ranks[order[k]] = (i + j) / 2.0;
    i = j + 1;
  }
  return ranks;
}

}  // namespace

std::optional<RatedDataset> RateDataset(const std::string& folder, int threads) {
  namespace fs = std::filesystem;
  std::error_code error;
  RatedDataset set;
  std::vector<std::string> paths;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string ext = it->path().extension().string();
    if (ext != ".pgm" && ext != ".bmp") continue;
    paths.push_back(it->path().string());
  }
  // A listing that breaks off halfway ends the loop too, so the check stands here and a partial
  // list is dropped.
  if (error) return std::nullopt;
  // Directory order is unspecified; sorting makes image indices and pair order repeatable.
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths) {
    RatedImage image;
    image.name = fs::path(p).stem().string();
    // 101_3 gives 101. Without an underscore rfind returns npos and the whole stem is the finger.
    image.finger = image.name.substr(0, image.name.rfind('_'));
    set.images.push_back(std::move(image));
  }
  // The vector has its final size by now, so workers can write their own elements without a lock.
  RunParallel(threads, paths.size(), [&](size_t i) { Rate(paths[i], set.images[i]); });
  const int n = static_cast<int>(set.images.size());
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      set.pairs.push_back({a, b, 0, set.images[a].finger == set.images[b].finger});
    }
  }
  RunParallel(threads, set.pairs.size(), [&](size_t i) {
    // One matcher per worker thread, created at its first pair and deleted when the thread ends,
    // so no handle is used by two threads.
    thread_local struct Matcher {
      Matcher() { QVM_Create(&handle); }
      ~Matcher() { QVM_Delete(handle); }
      void* handle = nullptr;
    } matcher;
    PairScore& p = set.pairs[i];
    p.score = MatchScore(matcher.handle, set.images[p.a].templ, set.images[p.b].templ);
  });
  return set;
}

int ThresholdAtFmr(const std::vector<PairScore>& pairs, double fmr_percent) {
  std::vector<int> impostor;
  for (const PairScore& p : pairs) {
    if (!p.genuine) impostor.push_back(p.score);
  }
  // With no impostors the threshold is 0, which accepts any score from 0 up.
  if (impostor.empty()) return 0;
  std::sort(impostor.begin(), impostor.end());
  // Rounded down: 250 impostors at 1 % allow 2, and 50 allow none, which puts the threshold one
  // above the highest impostor.
  const size_t allowed = static_cast<size_t>(std::floor(impostor.size() * fmr_percent / 100.0));
  // Accepting `score >= t` lets through the impostors at or above t.
  const size_t index = impostor.size() - allowed;
  return index < impostor.size() ? impostor[index] + (allowed == 0 ? 1 : 0) : impostor.back() + 1;
}

// A genuine pair counts towards both of its images. With threshold 200 and cap 2, scores 300 and
// 500 give 1.5 and 2, mean 1.75. An image without genuine pairs gets 0.
std::vector<double> GenuineUtility(const RatedDataset& set, int threshold, double cap) {
  std::vector<double> sum(set.images.size(), 0.0);
  std::vector<int> count(set.images.size(), 0);
  // At least 1, so a threshold of 0 cannot divide by zero.
  const double t = std::max(1, threshold);
  for (const PairScore& p : set.pairs) {
    if (!p.genuine) continue;
    const double u = std::min(cap, p.score / t);
    sum[p.a] += u;
    sum[p.b] += u;
    ++count[p.a];
    ++count[p.b];
  }
  for (size_t i = 0; i < sum.size(); ++i) sum[i] = count[i] ? sum[i] / count[i] : 0.0;
  return sum;
}

// The Pearson correlation of the two rank lists. It is 0 for lists of unequal length, fewer than
// two values, or a list whose values are all equal, where the variance is 0.
double Spearman(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size() || x.size() < 2) return 0;
  const std::vector<double> rx = Ranks(x);
  const std::vector<double> ry = Ranks(y);
  const double n = static_cast<double>(x.size());
  double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    mx += rx[i];
    my += ry[i];
  }
  mx /= n;
  my /= n;
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (rx[i] - mx) * (ry[i] - my);
    sxx += (rx[i] - mx) * (rx[i] - mx);
    syy += (ry[i] - my) * (ry[i] - my);
  }
  return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

}  // namespace fp_quality
