/*
 * Plays queued capture results back to a dialog under test and logs its capture, stop and
 * similarity calls. StartCapture takes the next entry from the queue and turns it into output
 * arrays outside the lock. One mutex guards the queue, the log and the counters, and one condition
 * variable serves both directions: a test waiting for a capture to block, and a blocked capture
 * waiting for a stop. A test that needs a capture held open calls WaitUntilBlocked before
 * triggering the stop, because an earlier stop does not release it.
 */
#include "enroll_ui/testing/scripted_client.h"

#include <algorithm>

#include "enroll_ui/dialogs/client_capture.h"

namespace enroll_ui::testing {
namespace {

namespace com = platform::com;

// Bounds both condition waits: WaitUntilBlocked then returns false, and a blocked StartCapture
// carries on as if stopped, so a missing StopCapture fails a test instead of hanging it.
constexpr auto kGiveUp = std::chrono::seconds(20);

std::vector<uint8_t> BytesOf(const VARIANT& value, LONG size) {
  com::SAFEARRAY* array = com::ByteArrayOf(value);
  if (array == nullptr || size <= 0) return {};
  // The smaller of the claimed size and the real element count is copied: a claimed 10 over a
  // 6-byte array gives 6 bytes.
  const size_t count =
      std::min<size_t>(static_cast<size_t>(size), com::SafeArrayElementCount(array));
  const auto* data = static_cast<const uint8_t*>(array->pvData);
  return std::vector<uint8_t>(data, data + count);
}

}  // namespace

std::vector<uint8_t> ScriptedTemplate(uint8_t tag, uint8_t finger) {
  return {tag, finger, 0x10, 0x20, 0x30, 0x40};
}

void ScriptedClient::Add(ScriptEntry entry) {
  std::lock_guard lock(mutex_);
  script_.push_back(entry);
}

void ScriptedClient::Add(std::vector<ScriptEntry> entries) {
  // The single-entry Add takes the lock itself, and the mutex is not recursive, so it must not be
  // held here.
  for (const ScriptEntry& entry : entries) Add(entry);
}

std::vector<ClientCall> ScriptedClient::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<ClientCall> ScriptedClient::Calls(ClientCall::Kind kind) const {
  std::vector<ClientCall> selected;
  for (const ClientCall& call : Calls()) {
    if (call.kind == kind) selected.push_back(call);
  }
  return selected;
}

int ScriptedClient::Count(ClientCall::Kind kind) const {
  return static_cast<int>(Calls(kind).size());
}

bool ScriptedClient::WaitUntilBlocked() {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, kGiveUp, [this] { return blocked_ > 0; });
}

bool ScriptedClient::Blocked() const {
  std::lock_guard lock(mutex_);
  return blocked_ > 0;
}

int ScriptedClient::MostConcurrentCaptures() const {
  std::lock_guard lock(mutex_);
  return most_running_;
}

HRESULT ScriptedClient::QueryInterface(const com::IID& iid, void** object) {
  if (object == nullptr) return com::E_POINTER;
  if (iid == com::IID_IUnknown || iid == kIidICallbackEntry) {
    *object = static_cast<ICallbackEntry*>(this);
    AddRef();
    return com::S_OK;
  }
  *object = nullptr;
  return com::E_NOINTERFACE;
}

com::ULONG ScriptedClient::AddRef() { return ++references_; }
com::ULONG ScriptedClient::Release() { return --references_; }

HRESULT ScriptedClient::StartCapture(VARIANT* pImage, LONG* pWidth, LONG* pHeight, VARIANT* buffer,
                                     LONG* pQVBufSize, LONG* nQVQuality, VARIANT* pISOBuf,
                                     LONG* pISOBufSize, VARIANT* pImagesBuf, LONG* pImagesBufSize,
                                     LONG* nISOQuality, BSTR strImagePath) {
  ScriptEntry entry;
  // These values answer when the script is empty: a failed capture without an image, though width
  // 4 and height 3 are still written.
  entry.result = kCaptureFailed;
  entry.image = false;
  {
    std::unique_lock lock(mutex_);
    ClientCall call;
    call.kind = ClientCall::Kind::kStartCapture;
    call.thread = std::this_thread::get_id();
    if (strImagePath != nullptr) call.file_name = std::u16string(com::BstrView(strImagePath));
    // Logged before any waiting, so a test can already see a blocked capture in Calls.
    calls_.push_back(std::move(call));
    // Captures that do not block hold the lock until they are counted out again, so the peak
    // passes 1 only when another capture is blocked or lingering.
    most_running_ = std::max(most_running_, ++running_);
    if (!script_.empty()) {
      entry = script_.front();
      script_.pop_front();
    }
    if (entry.block_until_stop) {
      // Comparing against a count taken under the lock ignores earlier stops, and lets one
      // StopCapture release every capture waiting at that moment.
      const uint64_t stops_before = stops_;
      ++blocked_;
      cv_.notify_all();
      cv_.wait_for(lock, kGiveUp, [&] { return stops_ > stops_before; });
      --blocked_;
      if (entry.linger_after_stop_ms > 0) {
        // Other calls must get through during the sleep. This capture still counts as running but
        // no longer as blocked, so one started meanwhile raises the peak to 2.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(entry.linger_after_stop_ms));
        lock.lock();
      }
      --running_;
      // A blocked entry ends here with no output written; its scripted result and image are
      // ignored.
      return kCaptureFailed;
    }
    --running_;
  }
  if (entry.image) {
    // Clamping keeps a negative scripted side from becoming a huge size: -1 by 3 gives no pixels,
    // while the caller still receives -1 as the width.
    const std::vector<uint8_t> pixels(static_cast<size_t>(std::max<LONG>(entry.width, 0)) *
                                          static_cast<size_t>(std::max<LONG>(entry.height, 0)),
                                      entry.gray);
    *pImage = MakeByteVariant(pixels.data(), pixels.size());
  }
  *pWidth = entry.width;
  *pHeight = entry.height;
  // A failed capture delivers its image and size but leaves the template outputs untouched.
  if (entry.result == kCaptureFailed) return entry.result;
  const std::vector<uint8_t> qv = ScriptedTemplate(kOwnFormatTag, entry.finger);
  const std::vector<uint8_t> iso = ScriptedTemplate(kIsoTag, entry.finger);
  const std::vector<uint8_t> record = ScriptedTemplate(kImageRecordTag, entry.finger);
  *buffer = MakeByteVariant(qv.data(), qv.size());
  *pQVBufSize = static_cast<LONG>(qv.size());
  *nQVQuality = entry.q2001;
  *pISOBuf = MakeByteVariant(iso.data(), iso.size());
  *pISOBufSize = static_cast<LONG>(iso.size());
  *nISOQuality = entry.q2002;
  *pImagesBuf = MakeByteVariant(record.data(), record.size());
  *pImagesBufSize = static_cast<LONG>(record.size());
  return entry.result;
}

HRESULT ScriptedClient::StopCapture() {
  {
    std::lock_guard lock(mutex_);
    ClientCall call;
    call.kind = ClientCall::Kind::kStopCapture;
    call.thread = std::this_thread::get_id();
    calls_.push_back(std::move(call));
    // Changed under the mutex so that a capture between testing its condition and going to sleep
    // cannot miss the stop.
    ++stops_;
  }
  cv_.notify_all();
  return com::S_OK;
}

HRESULT ScriptedClient::SimilarityCheck(VARIANT pBuf1, LONG pBuf1Size, LONG nQuality1,
                                        VARIANT pBuf2, LONG pBuf2Size, LONG nQuality2,
                                        LONG* nSimilarity) {
  ClientCall call;
  call.kind = ClientCall::Kind::kSimilarityCheck;
  call.thread = std::this_thread::get_id();
  call.first = BytesOf(pBuf1, pBuf1Size);
  call.first_size = pBuf1Size;
  call.first_quality = nQuality1;
  call.second = BytesOf(pBuf2, pBuf2Size);
  call.second_size = pBuf2Size;
  call.second_quality = nQuality2;
  // Same kind and same finger: similar.
  const bool same = call.first.size() >= 2 && call.second.size() >= 2 &&
                    call.first[0] == call.second[0] && call.first[1] == call.second[1];
  call.similarity = same ? 100 : 0;
  if (nSimilarity != nullptr) *nSimilarity = call.similarity;
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return com::S_OK;
}

}  // namespace enroll_ui::testing
