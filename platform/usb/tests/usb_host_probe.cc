// Prints which USB host the process setting selected ("simulated" or
// "libusb") and how many devices it sees; the setting test runs it as a
// child process with the variable set.
#include <cstdio>

#include "platform/usb/process_usb_host.h"

int main() {
  const bool simulated = platform::usb::ProcessSimulatedBus() != nullptr;
  const size_t devices = platform::usb::ProcessDeviceManager()->host().Enumerate().size();
  std::printf("%s %zu\n", simulated ? "simulated" : "libusb", simulated ? devices : 0);
  return 0;
}
