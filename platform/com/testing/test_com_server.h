// Identity of the test servers' class and interface, and the probes the
// tests read through dlsym.
#pragma once

#include "platform/com/com_types.h"

namespace platform::com::testing {

inline constexpr CLSID kTestClass{
    0x6A1D2C3B, 0x4E5F, 0x4A6B, {0x8C, 0x7D, 0x9E, 0x0F, 0x1A, 0x2B, 0x3C, 0x4D}};
inline constexpr IID kTestInterface{
    0x7B2E3D4C, 0x5F60, 0x4B7C, {0x9D, 0x8E, 0xAF, 0x10, 0x2B, 0x3C, 0x4D, 0x5E}};

using ProbeFunction = int (*)();
inline constexpr const char* kLiveObjectsProbe = "TestServerLiveObjects";
inline constexpr const char* kRegisterCallsProbe = "TestServerRegisterCalls";

}  // namespace platform::com::testing
