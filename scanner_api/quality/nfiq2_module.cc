#include "scanner_api/quality/nfiq2_module.h"

#include <filesystem>
#include <system_error>

#include "scanner_api/core/qvs_api.h"
#include "scanner_api/nfiq/nfiq2_module_name.h"

namespace scanner_api {
namespace {

constexpr unsigned char kDepth = 0;
constexpr uint16_t kResolutionDpi = 500;

// The file to load for `path`, or empty when the path names a file that is
// not the module (its name must match exactly, letter case included).
std::string ModuleFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path given(path);
  if (fs::is_directory(given, error)) {
    return (fs::absolute(given, error) / scanner_api::nfiq::kNfiq2ModuleFileName).string();
  }
  if (fs::exists(given, error)) {
    if (given.filename() != scanner_api::nfiq::kNfiq2ModuleFileName) return {};
    return fs::absolute(given, error).string();
  }
  // Nothing there: the library search below still gets its chance.
  return path;
}

}  // namespace

Nfiq2Module::~Nfiq2Module() {
  std::lock_guard lock(mutex_);
  if (score_ != nullptr && close_ != nullptr) close_();
}

Nfiq2Module& Nfiq2Module::Process() {
  static Nfiq2Module module;
  return module;
}

bool Nfiq2Module::IsLoaded() {
  std::lock_guard lock(mutex_);
  return score_ != nullptr;
}

int Nfiq2Module::Load(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (score_ != nullptr) return QVS_OK;
  if (path.size() > kMaxNfiq2PathLength) return QVS_ERR_INVALID_PARAMETERS;
  const std::string file = ModuleFile(path);
  if (file.empty()) return QVS_ERR_INVALID_PARAMETERS;
  // A path with a slash loads exactly that file; a bare name is searched.
  const bool opened = (file.find('/') != std::string::npos && library_.Open(file)) ||
                      library_.Open(scanner_api::nfiq::kNfiq2ModuleFileName);
  if (!opened) return QVS_ERR_INVALID_PARAMETERS;
  ResolveEntryPoints();
  if (score_ == nullptr) {
    Forget();
    return QVS_ERR_INVALID_PARAMETERS;
  }
  // An initialisation error is handed back, but the module stays loaded:
  // later calls go straight to scoring.
  return init_ != nullptr ? init_() : QVS_OK;
}

int Nfiq2Module::Score(const unsigned char* image, int width, int height, int* score) {
  ScoreFn score_fn = nullptr;
  {
    std::lock_guard lock(mutex_);
    score_fn = score_;
  }
  // The module is never unloaded while loaded, so the call needs no lock.
  if (score_fn == nullptr) return QVS_ERR_INVALID_PARAMETERS;
  return score_fn(image, width, height, kDepth, kResolutionDpi, score);
}

void Nfiq2Module::ResolveEntryPoints() {
  init_ = library_.Function<InitFn>("NQS_Init");
  close_ = library_.Function<CloseFn>("NQS_Close");
  score_ = library_.Function<ScoreFn>("NQS_GetQualityScore");
  score_from_bmp_ = library_.Function<AnyFn>("NQS_GetQualityScoreFromBmp");
  score_from_wsq_ = library_.Function<AnyFn>("NQS_GetQualityScoreFromWsq");
  read_bmp_ = library_.Function<AnyFn>("NQS_ReadBmp");
  release_memory_ = library_.Function<AnyFn>("NQS_ReleaseMemory");
}

void Nfiq2Module::Forget() {
  init_ = nullptr;
  close_ = nullptr;
  score_ = nullptr;
  score_from_bmp_ = nullptr;
  score_from_wsq_ = nullptr;
  read_bmp_ = nullptr;
  release_memory_ = nullptr;
  library_.Close();
}

}  // namespace scanner_api
