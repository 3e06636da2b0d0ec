/*
 * Keeps two counts for each thread, which need no locking, and two injected failures shared by the
 * process as atomics. OleInitialize raises both counts and OleUninitialize lowers both.
 */
#include "platform/com/com_initialization.h"

#include <atomic>

#include "platform/com/inproc_server_cache.h"

namespace platform::com {
namespace {

struct ThreadCounts {
  int com = 0;
  int ole = 0;
};

thread_local ThreadCounts counts;

std::atomic<HRESULT> co_initialize_failure{S_OK};
std::atomic<HRESULT> ole_initialize_failure{S_OK};

}  // namespace

HRESULT CoInitialize(void*) {
  // Returns before counting, so a failed call must not be balanced.
  if (const HRESULT injected = co_initialize_failure.load(); FAILED(injected)) return injected;
  return ++counts.com == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (counts.com == 0) return;
  // The sweep covers the whole process, including libraries that other threads loaded.
  if (--counts.com == 0) InprocServerCache::Instance().FreeUnused();
}

HRESULT OleInitialize(void*) {
  if (const HRESULT injected = ole_initialize_failure.load(); FAILED(injected)) return injected;
  const HRESULT com = CoInitialize(nullptr);
  if (FAILED(com)) return com;
  return ++counts.ole == 1 ? S_OK : S_FALSE;
}

void OleUninitialize() {
  // Stops an unmatched call from taking away a count that a plain CoInitialize added.
  if (counts.ole == 0) return;
  --counts.ole;
  CoUninitialize();
}

int ComInitializeCount() { return counts.com; }
int OleInitializeCount() { return counts.ole; }

void InjectCoInitializeFailure(HRESULT result) { co_initialize_failure.store(result); }
void InjectOleInitializeFailure(HRESULT result) { ole_initialize_failure.store(result); }

}  // namespace platform::com
