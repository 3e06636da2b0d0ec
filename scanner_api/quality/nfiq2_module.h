// The outside NFIQ 2 module: found by a folder or file path, loaded once,
// initialised with NQS_Init, asked for scores with NQS_GetQualityScore and
// closed with NQS_Close when the owner goes away (for the process's module:
// when the library is unloaded). It is never unloaded before.
//
// A module that does not export NQS_GetQualityScore is not usable: it is
// unloaded again and counts as not loaded, so no call goes through a null
// entry point. Loading runs under the object's lock, so two first calls on
// different threads load it once.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/dynamic_library.h"

namespace scanner_api {

// Longest module path taken, terminator excluded.
inline constexpr size_t kMaxNfiq2PathLength = 1023;

class Nfiq2Module {
 public:
  using InitFn = int (*)();
  using CloseFn = void (*)();
  using ScoreFn = int (*)(const unsigned char* image, int width, int height, unsigned char depth,
                          uint16_t resolution, int* score);
  using AnyFn = void (*)();

  Nfiq2Module() = default;
  ~Nfiq2Module();
  Nfiq2Module(const Nfiq2Module&) = delete;
  Nfiq2Module& operator=(const Nfiq2Module&) = delete;

  // Loads the module from `path` unless it is loaded: 0 (or NQS_Init's
  // result on the load that ran it); -112 when the path names a file of
  // another name, is too long, or no module loads from it nor from the
  // library search.
  int Load(const std::string& path);

  // Scores a 500 dpi, 8-bit image with the loaded module: the module's
  // result, or -112 when none is loaded.
  int Score(const unsigned char* image, int width, int height, int* score);

  bool IsLoaded();

  // The module of the process, closed when the process's libraries unload.
  static Nfiq2Module& Process();

 private:
  void ResolveEntryPoints();
  void Forget();

  std::mutex mutex_;
  platform::DynamicLibrary library_;
  InitFn init_ = nullptr;
  CloseFn close_ = nullptr;
  ScoreFn score_ = nullptr;
  // Resolved for completeness of the module's interface; never called.
  AnyFn score_from_bmp_ = nullptr;
  AnyFn score_from_wsq_ = nullptr;
  AnyFn read_bmp_ = nullptr;
  AnyFn release_memory_ = nullptr;
};

}  // namespace scanner_api
