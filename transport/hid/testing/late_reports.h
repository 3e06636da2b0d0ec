// The bus rule of a network scanner that answers late, yet in time: every
// report on one of its interrupt pipes is taken at 95 % of its transfer's own
// timeout, for ever.
#pragma once

#include <cstdint>

#include "platform/usb/fault_rule.h"

namespace transport::hid::testing {

inline constexpr uint32_t kLateReportPerMille = 950;

// Late reports on `endpoint` once the first `prompt` ones went through.
inline platform::usb::FaultRule LateReports(uint8_t endpoint, int prompt = 0) {
  platform::usb::FaultRule rule = platform::usb::FaultRule::Late(
      platform::usb::FaultRule::OnBulk(endpoint, platform::usb::FaultKind::kDelay),
      kLateReportPerMille);
  rule.skip = prompt;
  rule.times = -1;
  return rule;
}

}  // namespace transport::hid::testing
