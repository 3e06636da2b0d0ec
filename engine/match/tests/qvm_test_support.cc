/*
 * Creates the matcher handle that the header's Matcher owns, optionally on a test's clock.
 */
#include "engine/match/tests/qvm_test_support.h"

#include "engine/match/qvm_clock.h"

namespace engine::testing {

Matcher::Matcher() { QVM_Create(&handle_); }
Matcher::Matcher(platform::Clock& clock) { CreateMatcherWithClock(&handle_, clock); }

}  // namespace engine::testing
