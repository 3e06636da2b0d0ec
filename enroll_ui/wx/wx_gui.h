// Starting wx inside a host that may not have it: the first dialog method
// starts wx on its own thread (which becomes wx's main thread) unless the
// host already runs wx. wx is never torn down afterwards: it cannot be
// started twice in one process, so the server library stays loaded from
// then on.
//
// Thread-safety: call from the dialog thread only (the server's thread rule
// sees to that).
#pragma once

namespace enroll_ui {

// True when wx runs (started now or before) on the calling thread; false
// when it cannot start, which in practice means there is no display, or
// when it runs on another thread.
bool EnsureWxStarted();

}  // namespace enroll_ui
