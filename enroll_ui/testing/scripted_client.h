// A client for the dialog tests that answers StartCapture from a script
// and records every call (with its arguments, its thread and the file name
// it got). Each script entry gives the result, the image (size and gray
// value), the two template qualities, the finger the templates belong to,
// and whether the capture blocks until StopCapture (it then answers 1, as
// an aborted capture does). Templates of the same finger are similar
// (SimilarityCheck writes 100), others not (0). A script that has run out
// answers 1.
//
// StartCapture hands out arrays it made, as a real client does: the dialog
// owns them from then on (ASan shows a leak or a double free).
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "enroll_ui/server/plexwin_server.h"

namespace enroll_ui::testing {

struct ScriptEntry {
  LONG result = 0;
  LONG width = 4;
  LONG height = 3;
  uint8_t gray = 0x80;
  bool image = true;  // false: no array, width and height as given
  LONG q2001 = 60;
  LONG q2002 = 70;
  uint8_t finger = 1;
  bool block_until_stop = false;
  // A blocked capture still takes this long (real time) to return after
  // StopCapture, as a scanner finishing its frame does.
  int linger_after_stop_ms = 0;
};

struct ClientCall {
  enum class Kind { kStartCapture, kStopCapture, kSimilarityCheck };
  Kind kind = Kind::kStartCapture;
  std::thread::id thread;
  // StartCapture
  std::optional<std::u16string> file_name;  // nothing when none was given
  // SimilarityCheck
  std::vector<uint8_t> first;
  LONG first_size = 0;
  LONG first_quality = 0;
  std::vector<uint8_t> second;
  LONG second_size = 0;
  LONG second_quality = 0;
  LONG similarity = 0;
};

// The bytes of the scripted templates: the kind's tag, the finger, filler.
std::vector<uint8_t> ScriptedTemplate(uint8_t tag, uint8_t finger);
inline constexpr uint8_t kOwnFormatTag = 0xA1;
inline constexpr uint8_t kIsoTag = 0xB2;
inline constexpr uint8_t kImageRecordTag = 0xC3;

class ScriptedClient final : public ICallbackEntry {
 public:
  void Add(ScriptEntry entry);
  void Add(std::vector<ScriptEntry> entries);

  std::vector<ClientCall> Calls() const;
  std::vector<ClientCall> Calls(ClientCall::Kind kind) const;
  int Count(ClientCall::Kind kind) const;
  // Waits (real time, bounded) until a StartCapture is blocked waiting
  // for StopCapture.
  bool WaitUntilBlocked();
  // Whether a StartCapture waits for StopCapture now.
  bool Blocked() const;
  // The most StartCapture calls that were ever running at once.
  int MostConcurrentCaptures() const;

  // IUnknown: counted, not freed (the test owns the object).
  HRESULT QueryInterface(const platform::com::IID& iid, void** object) override;
  platform::com::ULONG AddRef() override;
  platform::com::ULONG Release() override;

  // ICallbackEntry
  HRESULT StartCapture(VARIANT* pImage, LONG* pWidth, LONG* pHeight, VARIANT* buffer,
                       LONG* pQVBufSize, LONG* nQVQuality, VARIANT* pISOBuf, LONG* pISOBufSize,
                       VARIANT* pImagesBuf, LONG* pImagesBufSize, LONG* nISOQuality,
                       BSTR strImagePath) override;
  HRESULT StopCapture() override;
  HRESULT SimilarityCheck(VARIANT pBuf1, LONG pBuf1Size, LONG nQuality1, VARIANT pBuf2,
                          LONG pBuf2Size, LONG nQuality2, LONG* nSimilarity) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ScriptEntry> script_;
  std::vector<ClientCall> calls_;
  int blocked_ = 0;
  int running_ = 0;
  int most_running_ = 0;
  uint64_t stops_ = 0;
  std::atomic<platform::com::ULONG> references_{1};
};

}  // namespace enroll_ui::testing
