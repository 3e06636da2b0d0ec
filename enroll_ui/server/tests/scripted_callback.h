// A client callback for the server tests: records the calls it gets and
// answers from a script. StartCapture hands out arrays it made, as a real
// client does; the receiver owns them from then on (ASan shows a leak or a
// double free).
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "enroll_ui/server/plexwin_server.h"

namespace enroll_ui::testing {

// A test owns this object itself: Release only counts down and never deletes, and the count starts
// at 1 for the owner. The test can therefore still read the counters after the server has let go
// of its references.
class ScriptedCallback final : public ICallbackEntry {
 public:
  HRESULT QueryInterface(const platform::com::IID& iid, void** object) override {
    if (iid == platform::com::IID_IUnknown || iid == kIidICallbackEntry) {
      *object = static_cast<ICallbackEntry*>(this);
      AddRef();
      return platform::com::S_OK;
    }
    *object = nullptr;
    return platform::com::E_NOINTERFACE;
  }
  platform::com::ULONG AddRef() override { return ++references; }
  platform::com::ULONG Release() override { return --references; }

  HRESULT StartCapture(VARIANT* pImage, LONG* pWidth, LONG* pHeight, VARIANT* buffer,
                       LONG* pQVBufSize, LONG* nQVQuality, VARIANT*, LONG*, VARIANT*, LONG*, LONG*,
                       BSTR strImagePath) override {
    ++start_calls;
    last_path = std::u16string(platform::com::BstrView(strImagePath));
    // A start_result of 1 returns before any output is written. Any other value, error codes
    // included, still hands over both arrays: a 2 x 2 image of four 0x80 bytes and a three-byte
    // buffer.
    if (start_result == 1) return 1;
    *pImage = ByteVariant(std::vector<uint8_t>(4, 0x80));
    *pWidth = 2;
    *pHeight = 2;
    *buffer = ByteVariant({1, 2, 3});
    *pQVBufSize = 3;
    *nQVQuality = quality;
    return start_result;
  }
  HRESULT StopCapture() override {
    ++stop_calls;
    return platform::com::S_OK;
  }
  HRESULT SimilarityCheck(VARIANT pBuf1, LONG, LONG, VARIANT pBuf2, LONG, LONG,
                          LONG* nSimilarity) override {
    ++similarity_calls;
    // Only the pointers are kept, to compare which arrays were passed; the arrays may be gone once
    // the call has returned.
    seen_first = pBuf1.parray;
    seen_second = pBuf2.parray;
    *nSimilarity = similarity;
    return platform::com::S_OK;
  }

  static VARIANT ByteVariant(const std::vector<uint8_t>& bytes) {
    VARIANT value;
    platform::com::VariantInit(&value);
    value.vt = platform::com::VT_ARRAY | platform::com::VT_UI1;
    value.parray = platform::com::SafeArrayCreateVector(platform::com::VT_UI1, 0,
                                                        static_cast<uint32_t>(bytes.size()));
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
    if (!bytes.empty()) std::memcpy(value.parray->pvData, bytes.data(), bytes.size());
    return value;
  }

  // The counters are atomic so that a test can poll them while calls arrive on another thread. The
  // plain fields below are not: set the script before the calls start and read the results after
  // they end.
  std::atomic<platform::com::ULONG> references{1};
  std::atomic<int> start_calls{0};
  std::atomic<int> stop_calls{0};
  std::atomic<int> similarity_calls{0};
  HRESULT start_result = 0;
  LONG quality = 60;
  LONG similarity = 1;
  std::u16string last_path;
  platform::com::SAFEARRAY* seen_first = nullptr;
  platform::com::SAFEARRAY* seen_second = nullptr;
};

}  // namespace enroll_ui::testing
