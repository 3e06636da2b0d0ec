/*
 * Makes fake devices from a process-wide list of setups and counts what happens to them. The
 * enumerator turns each setup into a device; opening one marks it open and writes three files, and
 * its lifetime, ownership and open state feed the shared counters. Each device holds its own copy
 * of its setup, so replacing the list changes neither existing devices nor the counters, and a
 * test that needs a fresh count must compare with an earlier reading.
 */
#include "diag/app/testing/test_family.h"

#include <cstdint>
#include <string>
#include <vector>

#include "diag/common/is_exception.h"
#include "diag/common/report/ciphered_bmp.h"
#include "diag/common/report/diagnosis_file.h"

namespace diag::app::testing {
namespace {

struct Bench {
  std::vector<TestDeviceSetup> setups;
  TestBenchCounts counts;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

class TestDevice : public ISDeviceControl {
 public:
  explicit TestDevice(TestDeviceSetup setup) : setup_(std::move(setup)) {
    // With has_name false no device name is set here, yet the setup's name still goes into the
    // file names.
    if (setup_.has_name) SetDeviceName(setup_.name);
    ++TheBench().counts.alive;
    ++TheBench().counts.made;
  }
  ~TestDevice() override {
    // A device destroyed while open has not passed through Close, so its share of open_now is
    // taken back here.
    if (opened() != nullptr) --TheBench().counts.open_now;
    --TheBench().counts.alive;
  }

  IISUniversalControl* Open() override {
    if (!setup_.opens) return nullptr;
    // Opening an already open device is counted once, but Init still runs again and writes the
    // files anew.
    if (opened() == nullptr) ++TheBench().counts.open_now;
    set_opened(this);
    Init(0);
    return this;
  }
  bool Close() override {
    if (opened() == nullptr) return false;
    set_opened(nullptr);
    --TheBench().counts.open_now;
    return true;
  }
  bool IsOpen() override { return opened() != nullptr; }
  bool Acquire(uintptr_t owner) override {
    const bool taken = AcquireOwner(owner);
    if (taken) ++TheBench().counts.acquired;
    return taken;
  }
  bool Release(uintptr_t owner) override {
    const bool given_back = ReleaseOwner(owner);
    if (given_back) ++TheBench().counts.released;
    return given_back;
  }
  bool IsAcquired() override { return HasOwner(); }

  int Command(kISDCommand code, CISParamGroup* group) override {
    // Only get_string fails this way; other codes still reach GetValueCommand.
    if (code == kISDGetString && setup_.throws_on_name)
      throw CISException(kISErrNotSupported, "test device: no name today");
    return GetValueCommand(code, group);
  }

  // Writes the three files as a family's data collection does, noting each
  // result.
  bool Init(int /*mode*/) override {
    // Setups that share both name and serial get the same stem, and so the same file names.
    const std::string stem = setup_.name + "_" + setup_.serial;
    const std::string system_text = "system of " + stem + "\nline two\n";
    const std::string device_text = "device of " + stem + "\n";
    DiagnosisFiles().Note(stem + "_sys",
                          report::WriteDiagnosisFile(
                              stem + "_sys", report::DiagnosisFileKind::kSystemInfo, system_text));
    DiagnosisFiles().Note(stem + "_dev",
                          report::WriteDiagnosisFile(
                              stem + "_dev", report::DiagnosisFileKind::kDeviceInfo, device_text));
    const unsigned char frame[2 * 3] = {0, 50, 100, 150, 200, 250};
    DiagnosisFiles().Note(stem + "_i",
                          report::WriteCipheredBmp(frame, 3, 2, (stem + "_i").c_str()));
    return true;
  }

 private:
  TestDeviceSetup setup_;
};

}  // namespace

void SetTestBench(std::vector<TestDeviceSetup> setups) { TheBench().setups = std::move(setups); }

TestBenchCounts TestBenchState() { return TheBench().counts; }

int EnumerateTestDevices(ISDeviceVector& devices) {
  for (const TestDeviceSetup& setup : TheBench().setups)
    devices.push_back(std::make_unique<TestDevice>(setup));
  return 0;
}

void RegisterTestFamily() { AddFamilyEnumerator(&EnumerateTestDevices); }

}  // namespace diag::app::testing
