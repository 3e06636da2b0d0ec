// Per-thread initialisation of the object model: CoInitialize and
// OleInitialize count per thread, as on Windows (the first call on a thread
// gives S_OK, each further one S_FALSE and must be balanced), and objects
// may be created only on a thread that is initialised. The last
// CoUninitialize of a thread unloads the server libraries nobody uses any
// more.
//
// Failure injection: tests make the next initialisations fail with a chosen
// result, process-wide, to exercise callers' failure paths.
//
// Thread-safety: the counts belong to the calling thread; the injected
// failures may be set from any thread.
#pragma once

#include "platform/com/com_types.h"

namespace platform::com {

HRESULT CoInitialize(void* reserved);
void CoUninitialize();
HRESULT OleInitialize(void* reserved);
void OleUninitialize();

// Balanced-initialisation depth of the calling thread.
int ComInitializeCount();
int OleInitializeCount();

// Every CoInitialize (also the one inside OleInitialize) or OleInitialize
// fails with `result` until cleared with S_OK.
void InjectCoInitializeFailure(HRESULT result);
void InjectOleInitializeFailure(HRESULT result);

}  // namespace platform::com
