// The vendor and product ids written into a device path
// ("\\?\usb#vid_XXXX&pid_XXXX#instance#{class}"), read back the way the
// transports' enumeration code does: from the path text alone.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::usb {

inline constexpr std::string_view kVendorMarker = "#vid_";
inline constexpr std::string_view kProductMarker = "&pid_";

// The four characters after `marker` read as hexadecimal (up to the first
// non-hex character); 0 when the marker is missing or fewer than five
// characters follow it.
uint16_t ParseIdAfterMarker(std::string_view path, std::string_view marker);

}  // namespace platform::usb
