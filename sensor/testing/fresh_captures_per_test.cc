// Where a test program's tests share one process (the sanitizer trees run a
// program's tests in a few processes to spare the runtime's start and end),
// the process's memory of handed-out captures would carry one test's
// virtual scanners into the next: a later test that plugs the same virtual
// scanner (same model and seed) paints the same frames, and its first
// capture would be refused as a hung sensor's repeat. Each test forgets them
// at its start, as it would in a process of its own.
#include <gtest/gtest.h>

#include "sensor/testing/last_captures_access.h"

namespace sensor::testing {
namespace {

class ForgetLastCapturesPerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { LastCapturesAccess::ForgetEverything(); }
};

// Registered before main: GoogleTest's listener list owns the listener.
[[maybe_unused]] const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetLastCapturesPerTest);
  return true;
}();

}  // namespace
}  // namespace sensor::testing
