#include "diag/app/testing/test_family.h"

#include <cstdint>
#include <string>
#include <vector>

#include "diag/app/report/ciphered_bmp.h"
#include "diag/app/report/diagnosis_file.h"
#include "diag/common/is_exception.h"

namespace diag::app::testing {
namespace {

struct Bench {
  std::vector<TestDeviceSpec> specs;
  TestBenchCounts counts;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

class TestDevice : public ISDeviceControl {
 public:
  explicit TestDevice(TestDeviceSpec spec) : spec_(std::move(spec)) {
    if (spec_.has_name) SetDeviceName(spec_.name);
    ++TheBench().counts.alive;
    ++TheBench().counts.made;
  }
  ~TestDevice() override {
    if (opened() != nullptr) --TheBench().counts.open_now;
    --TheBench().counts.alive;
  }

  IISUniversalControl* Open() override {
    if (!spec_.opens) return nullptr;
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
    if (code == kISDGetString && spec_.throws_on_name)
      throw CISException(kISErrNotSupported, "test device: no name today");
    return GetValueCommand(code, group);
  }

  // Writes the three files as a family's data collection does.
  bool Init(int /*mode*/) override {
    const std::string stem = spec_.name + "_" + spec_.serial;
    const std::string system_text = "system of " + stem + "\nline two\n";
    const std::string device_text = "device of " + stem + "\n";
    (void)report::WriteDiagnosisFile(stem + "_sys", report::DiagnosisFileKind::kSystemInfo,
                                     system_text);
    (void)report::WriteDiagnosisFile(stem + "_dev", report::DiagnosisFileKind::kDeviceInfo,
                                     device_text);
    const unsigned char frame[2 * 3] = {0, 50, 100, 150, 200, 250};
    (void)report::WriteCipheredBmp(frame, 3, 2, (stem + "_i").c_str());
    return true;
  }

 private:
  TestDeviceSpec spec_;
};

}  // namespace

void SetTestBench(std::vector<TestDeviceSpec> specs) { TheBench().specs = std::move(specs); }

TestBenchCounts TestBenchState() { return TheBench().counts; }

int EnumerateTestDevices(ISDeviceVector& devices) {
  for (const TestDeviceSpec& spec : TheBench().specs)
    devices.push_back(std::make_unique<TestDevice>(spec));
  return 0;
}

void RegisterTestFamily() { AddFamilyEnumerator(&EnumerateTestDevices); }

}  // namespace diag::app::testing
