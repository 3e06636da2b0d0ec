// What the hot-plug handler decides from a newly arrived device's own data:
// whether its friendly name marks it as one of the kit's scanners, and how
// long it is given to finish enumerating before it is opened.
#pragma once

#include <cstdint>
#include <string_view>

namespace scanner_api::hotplug {

// Friendly names carry one of these (case-sensitive) on every scanner of the
// kit; any other device of the watched classes is left alone.
inline constexpr std::string_view kScannerKeywords[] = {"Quillon", "Velmora",
                                                        "Authentication Scanner"};

bool HasScannerKeyword(std::string_view friendly_name);

// Milliseconds a just-attached device of `kind` needs before it answers an
// open reliably, as its model registered; 0 for kinds that need no wait.
uint32_t SettleDelayMs(int kind);

}  // namespace scanner_api::hotplug
