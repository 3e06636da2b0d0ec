// A stand-in device family for the program's tests: devices that open,
// answer get_string with their name and, when opened, write three
// diagnosis files into the working folder as the real families do
// ("<name>_<serial>_sys", "_dev", "_i").
//
// The family's enumerator makes one device per entry of the process-wide
// bench (SetTestBench); tests fill the bench, register the enumerator and
// run the device list or the controller over it.
//
//   RegisterTestFamily();
//   SetTestBench({{.name = "DkR400", .serial = "0001"}});
//
// Thread-safety: one thread at a time, as the device list.
#pragma once

#include <string>
#include <vector>

#include "diag/app/family_enumerators.h"

namespace diag::app::testing {

struct TestDeviceSetup {
  std::string name = "TestScanner";
  std::string serial = "0001";
  bool opens = true;            // false: Open fails, nothing written
  bool has_name = true;         // false: no "DeviceName" parameter
  bool throws_on_name = false;  // get_string raises a CISException
};

// Live objects and every object ever made by the test enumerator.
struct TestBenchCounts {
  int alive = 0;
  int made = 0;
  int acquired = 0;  // successful Acquire calls
  int released = 0;  // successful Release calls (the acquirer's owner word)
  int open_now = 0;  // devices open at this moment
};

void SetTestBench(std::vector<TestDeviceSetup> setups);
TestBenchCounts TestBenchState();
// Adds the stand-in family's enumerator to the process-wide table.
void RegisterTestFamily();
// The enumerator itself (for comparison with the table's entries).
int EnumerateTestDevices(ISDeviceVector& devices);

}  // namespace diag::app::testing
