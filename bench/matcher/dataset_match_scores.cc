// dataset_match_scores DIR... (--write FILE | --compare FILE) [--threads N]
//
// Every ordered pair of images of each data set folder matched by our
// extractor and matcher, at two template sizes, on both paths through the
// core: verification under the matcher settings that take different paths
// (fast and normal mode, with and without the 180 degree retry), and the
// untrimmed second stage of identification, which votes over every pair of
// both sets (the probe read and cleaned, as given and turned by 180 degrees,
// and read alone, as the two-thread and step-wise calls take it, again as
// given and turned). --write stores one line per comparison; --compare reads
// such a file and lists every score that differs. Run --write before a
// change to the matcher and --compare after it: a change meant to leave real
// templates alone must report no difference. A development tool; data sets
// stay outside the tree.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bench/fp_eval/gray_image_file.h"
#include "engine/core/compact_template.h"
#include "engine/core/minutia_set.h"
#include "engine/core/row_image.h"
#include "engine/extract/extract_features.h"
#include "engine/match/match_policy.h"
#include "engine/match/match_types.h"
#include "engine/match/match_workspace.h"
#include "engine/match/minutia_matcher.h"
#include "engine/match/qvm_api.h"
#include "scanner_api/presets/extraction_presets.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kGridPipeline = 3;
// The scanner API's default size and the largest one it writes.
constexpr int kTemplateSizes[] = {384, 1024};

struct MatcherMode {
  const char* name;
  int fast;
  int rotate;
};
constexpr MatcherMode kModes[] = {
    {"fast", 1, 0}, {"normal", 0, 0}, {"fast-rotate", 1, 1}, {"normal-rotate", 0, 1}};

// How identification's untrimmed stage gets its probe and candidate.
struct IdentifyMode {
  const char* name;
  bool clean;
  bool turn;
};
constexpr IdentifyMode kIdentifyModes[] = {{"identify-untrimmed", true, false},
                                           {"identify-untrimmed-turned", true, true},
                                           {"identify-untrimmed-uncleaned", false, false},
                                           {"identify-untrimmed-uncleaned-turned", false, true}};
// The limits of identification's second stage: no trimming of the pair
// lists.
constexpr engine::MatchLimits kUntrimmedLimits{
    .angleTolerance = 20, .distanceTolerance = 7, .trimPairs = 0};

using Bytes = std::vector<uint8_t>;

template <typename Work>
void RunParallel(int threads, size_t n, Work work) {
  std::atomic<size_t> next{0};
  std::vector<std::jthread> pool;
  for (int t = 0; t < std::max(1, threads); ++t) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < n; i = next++) work(i);
    });
  }
}

Bytes Extract(const fp_eval::GrayImage& gray, int size) {
  engine::RowImage rows(gray.width, gray.height);
  std::copy(gray.pixels.begin(), gray.pixels.end(), rows.data());
  engine::ExtractorContext ctx;
  scanner_api::ApplyExtractionDefaults(scanner_api::kImageExtractionKind, &ctx);
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  engine::ExtractFeatures(&ctx, gray.width, gray.height, rows.rows(), 100, set.get(), info.get(),
                          size, kGridPipeline);
  Bytes bytes(size, 0);
  engine::WriteCompactTemplate(&ctx, set.get(), info->keyByte, bytes.data(), size);
  return bytes;
}

struct Image {
  std::string name;
  std::vector<Bytes> templates;  // one per kTemplateSizes entry
};

std::vector<Image> ReadSet(const std::string& folder, int threads) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<std::string> paths;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string ext = it->path().extension().string();
    if (ext == ".pgm" || ext == ".bmp") paths.push_back(it->path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Image> images(paths.size());
  RunParallel(threads, paths.size(), [&](size_t i) {
    images[i].name = fs::path(paths[i]).stem().string();
    const auto gray = fp_eval::ReadGrayImage(paths[i]);
    for (const int size : kTemplateSizes) {
      images[i].templates.push_back(gray ? Extract(*gray, size) : Bytes(size, 0));
    }
  });
  return images;
}

engine::MinutiaSet ReadCompact(const Bytes& bytes, bool clean) {
  engine::MinutiaSet set;
  engine::ExtractionInfo info;
  if (engine::CheckCompactTemplate(bytes.data(), static_cast<int>(bytes.size()))) {
    engine::ParseCompactTemplate(&set, &info, bytes.data());
    if (clean) engine::CleanMinutiaSet(&set);
  }
  return set;
}

// "0 score 0": the untrimmed stage's score, in the verification lines' form.
std::string ScoreUntrimmed(const IdentifyMode& mode, const Bytes& p, const Bytes& g) {
  engine::MinutiaSet probe = ReadCompact(p, mode.clean);
  const engine::MinutiaSet gallery = ReadCompact(g, mode.clean);
  if (mode.turn) {
    engine::MinutiaSet turned;
    engine::RotateMinutiaSet180(&turned, probe);
    probe = std::move(turned);
  }
  const engine::MatcherSettings settings;
  engine::MatchWorkspace workspace;
  engine::CreateMatchWorkspace(engine::kMaxMatchMinutiae, engine::kBlockMapStride,
                               engine::kBlockMapStride, engine::kMaxMatchMinutiae,
                               engine::kBlockMapStride, engine::kBlockMapStride, settings,
                               &workspace);
  engine::MatchResult result;
  const int score = engine::MatchMinutiaSetsPrematched(probe, gallery, &workspace, settings,
                                                       &result, true, kUntrimmedLimits);
  return "0 " + std::to_string(score) + " 0";
}

std::string ScoreVerify(const MatcherMode& mode, const Bytes& p, const Bytes& g) {
  void* matcher = nullptr;
  QVM_Create(&matcher);
  int fast = mode.fast, rotate = mode.rotate;
  QVM_SetParameter(matcher, QVM_PARAM_FAST_MODE, &fast);
  QVM_SetParameter(matcher, QVM_PARAM_AUTO_ROTATE, &rotate);
  float score = 0;
  int verified = 0;
  const int rc = QVM_VerifyEx(matcher, p.data(), static_cast<int>(p.size()), g.data(),
                              static_cast<int>(g.size()), &score, &verified);
  QVM_Delete(matcher);
  char text[64];
  std::snprintf(text, sizeof text, "%d %.9g %d", rc, score, verified);
  return text;
}

// Verification modes first, then the identification modes.
constexpr size_t kModeCount = std::size(kModes) + std::size(kIdentifyModes);

const char* ModeName(size_t m) {
  return m < std::size(kModes) ? kModes[m].name : kIdentifyModes[m - std::size(kModes)].name;
}

// "set size mode probe gallery" -> "rc score verified" of each comparison.
std::map<std::string, std::string> ScoreSet(const std::string& folder, int threads) {
  const std::string set_name = std::filesystem::path(folder).lexically_normal().filename().string();
  const std::vector<Image> images = ReadSet(folder, threads);
  struct Job {
    size_t size, mode, a, b;
  };
  std::vector<Job> jobs;
  for (size_t s = 0; s < std::size(kTemplateSizes); ++s) {
    for (size_t m = 0; m < kModeCount; ++m) {
      for (size_t a = 0; a < images.size(); ++a) {
        for (size_t b = 0; b < images.size(); ++b) {
          if (a != b) jobs.push_back({s, m, a, b});
        }
      }
    }
  }
  std::vector<std::string> results(jobs.size());
  RunParallel(threads, jobs.size(), [&](size_t i) {
    const Job& job = jobs[i];
    const Bytes& p = images[job.a].templates[job.size];
    const Bytes& g = images[job.b].templates[job.size];
    results[i] = job.mode < std::size(kModes)
                     ? ScoreVerify(kModes[job.mode], p, g)
                     : ScoreUntrimmed(kIdentifyModes[job.mode - std::size(kModes)], p, g);
  });
  std::map<std::string, std::string> scores;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    scores[set_name + " " + std::to_string(kTemplateSizes[job.size]) + " " + ModeName(job.mode) +
           " " + images[job.a].name + " " + images[job.b].name] = results[i];
  }
  return scores;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  std::string write_path, compare_path;
  int threads = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write" && i + 1 < argc) {
      write_path = argv[++i];
    } else if (arg == "--compare" && i + 1 < argc) {
      compare_path = argv[++i];
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else {
      folders.push_back(arg);
    }
  }
  if (folders.empty() || write_path.empty() == compare_path.empty()) {
    std::fprintf(stderr,
                 "usage: dataset_match_scores DIR... (--write FILE | --compare FILE) "
                 "[--threads N]\n");
    return kUsageStatus;
  }
  std::map<std::string, std::string> scores;
  for (const std::string& folder : folders) scores.merge(ScoreSet(folder, threads));
  if (!write_path.empty()) {
    std::ofstream out(write_path);
    for (const auto& [key, value] : scores) out << key << '\t' << value << '\n';
    std::printf("%zu comparisons written to %s\n", scores.size(), write_path.c_str());
    return out ? 0 : 1;
  }
  std::ifstream in(compare_path);
  std::string line;
  size_t compared = 0, differ = 0, missing = 0;
  // Per path: verification, identification's untrimmed stage.
  size_t path_compared[2] = {}, path_differ[2] = {};
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const auto it = scores.find(line.substr(0, tab));
    if (it == scores.end()) {
      ++missing;
      continue;
    }
    ++compared;
    const int path = it->first.find(" identify-") == std::string::npos ? 0 : 1;
    ++path_compared[path];
    if (it->second != line.substr(tab + 1)) {
      ++path_differ[path];
      if (++differ <= 20) {
        std::printf("differs: %s: was %s, now %s\n", it->first.c_str(),
                    line.substr(tab + 1).c_str(), it->second.c_str());
      }
    }
  }
  std::printf("verification: %zu comparisons, %zu differ\n", path_compared[0], path_differ[0]);
  std::printf("identification, untrimmed stage: %zu comparisons, %zu differ\n", path_compared[1],
              path_differ[1]);
  std::printf("%zu comparisons, %zu differ, %zu not recorded in the file\n", compared, differ,
              missing);
  return differ == 0 && missing == 0 && compared == scores.size() ? 0 : 1;
}
