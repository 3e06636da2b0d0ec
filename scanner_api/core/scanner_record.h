// ScannerRecord: everything the scanner API keeps about one attached scanner
// (its sensor object, identity, image buffer, capture state and per-scanner
// settings). A record is a heap object: the table's positions point at
// records, so compaction moves pointers, never records, and a capture worker
// keeps writing into its own scanner's record whatever happens to the table.
//
// A record is created filled (the construction reads identity and geometry
// from the sensor) and every setting starts at its reset value, so nothing
// of an earlier scanner carries over to a new one.
//
// Ownership and thread-safety: the table shares a record with callers that
// are inside an API call on it, so it lives until the last of them returns.
// The capture flags are atomic. `imageLock` guards the image buffer and its
// size (the worker holds it while it copies a frame and runs the callback).
// `templateLock` guards the extraction settings, the work area, the core
// position and the template type while a template function runs; it is
// taken after the image has been copied out, never with imageLock waited
// for inside it, so an extraction from a capture callback cannot deadlock.
// `lock` is held by a streaming or automatic worker for its whole capture.
// The per-scanner settings are plain values for the calling thread. The
// capture threads are members, declared last, so they are joined before
// anything they use is destroyed.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "crypto/rijndael_context.h"
#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "platform/critical_section.h"
#include "platform/thread.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/registry/model_descriptor.h"

namespace scanner_api {

inline constexpr int kAdapterKind = 0;
inline constexpr int kNetworkKind = 32;
inline constexpr int kRecordTextSize = 64;
inline constexpr int kDeviceInfoSize = 32;
inline constexpr int kScannerIdLength = 32;
inline constexpr int kImageResolutionDpi = 500;
inline constexpr int kDefaultTemplateSize = 1024;
inline constexpr int kDefaultTemplateType = 2001;
inline constexpr int kKeySize = 32;
// Largest image side a model may report; anything beyond is taken as no
// image buffer rather than allocated.
inline constexpr int kMaxImageSide = 8192;

class ScannerRecord {
 public:
  // Fills the record from `sensor` (device information, serial and ID,
  // image geometry, extraction preset of `kind`'s model, cipher with the
  // default key). `sensor` must not be null.
  ScannerRecord(int kind, std::unique_ptr<sensor::CFingerprintSensor> sensor);
  ~ScannerRecord();
  ScannerRecord(const ScannerRecord&) = delete;
  ScannerRecord& operator=(const ScannerRecord&) = delete;

  // Replaces the image buffer with a zeroed one of the size the sensor now
  // reports for the kind (after a change of its image size mode).
  void ResizeImageFromSensor();

  // Identity and device.
  std::unique_ptr<sensor::CFingerprintSensor> sensor;
  platform::CriticalSection lock;
  const int kind;
  // The built-in model of `kind`; null for a kind no model registered,
  // which then has none of the capabilities.
  const sensor::registry::ModelDescriptor* const model;
  sensor::registry::ModelCapabilities capabilities() const {
    return model != nullptr ? model->capabilities : sensor::registry::ModelCapabilities{};
  }
  std::array<char, kRecordTextSize> serial{};
  std::array<char, kRecordTextSize> id{};
  std::array<uint8_t, kDeviceInfoSize> deviceInfo{};

  // Image buffer; under imageLock.
  platform::CriticalSection imageLock;
  std::vector<uint8_t> image;
  int width = 0;
  int height = 0;
  int resolution = 0;
  std::atomic<int> cleared{1};

  // Capture state.
  std::atomic<int> capturing{0};
  // Set while a single capture holds `capturing` (it runs on its caller's
  // thread, with no worker the abort could stop).
  std::atomic<bool> singleCapture{false};
  std::atomic<int> autoCapturing{0};
  // The thread of the running streaming or automatic worker (none when no
  // worker runs), so a program end can leave a worker that is waiting for it.
  std::atomic<std::thread::id> workerThread{};

  // Extraction and templates; under templateLock.
  platform::CriticalSection templateLock;
  std::unique_ptr<engine::ExtractorContext> extractionSettings;
  std::unique_ptr<engine::MinutiaSet> workSet;
  std::unique_ptr<engine::ExtractionInfo> workInfo;
  int coreX = -1;
  int coreY = -1;
  int detectCore = 0;
  int templateSize = kDefaultTemplateSize;
  int minutiaeSelection = 0;
  int isoFlag = 0;
  int templateType = kDefaultTemplateType;

  // Template encryption.
  int encryptionMode = 0;
  std::unique_ptr<crypto::RijndaelContext> cipher;
  std::array<uint8_t, kKeySize> key{};
  std::array<uint8_t, kKeySize> iv{};

  // Other settings.
  int fakeLevel = 0;
  int fakeResult = 0;
  int option205 = 0;
  int option321 = 0;
  std::array<char, 3> language{'e', 'n', '\0'};
  int qualityMode = 0;
  std::optional<std::string> nfiqFolder;

  // Capture threads. Each has its own mutex for starting and joining it, so
  // a callback may start an abort while its worker is being joined. The
  // abort thread's state has a mutex of its own, the only one the thread
  // takes: `abortRunning` while it has work left, `abortRequested` when an
  // abort was asked for since it last called the sensor.
  std::mutex abortMutex;
  std::mutex workerMutex;
  std::mutex abortStateMutex;
  // The claimed capture's own stop, made by the capture as it claims the
  // scanner, under the same lock as the claim: an abort that finds the
  // scanner claimed asks this capture to stop, however early in its start
  // it comes (before its model has started, before its worker exists). The
  // worker obeys it from its first step and the single capture asks its
  // model again. A mutex of its own, held only to claim, make or ask, since
  // workerMutex is held while a worker is joined and the callback may abort.
  // `claimedCaptures` numbers the captures as they claim the scanner.
  std::mutex captureStopMutex;
  std::stop_source captureStop{std::nostopstate};
  uint64_t claimedCaptures = 0;
  // The highest number of a capture that has ended (its last callback has
  // returned and its end was told), under endMutex and told through
  // `captureEnded`: a caller that stopped capture N waits for N's end, never
  // for a capture another thread started after it.
  std::mutex endMutex;
  std::condition_variable captureEnded;
  uint64_t endedCaptures = 0;
  bool abortRunning = false;
  bool abortRequested = false;
  platform::Thread abortThread;
  platform::Thread worker;
};

}  // namespace scanner_api
