// A test fixture over the process's scanner API: plug test scanners into
// `bus_`, then StartApi() installs the bus as the probe sources and runs
// QVS_Init; the API is uninitialised and the sources restored at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/clock.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/testing/test_scanner_bus.h"

namespace scanner_api {

class ScannerApiFixture : public ::testing::Test {
 protected:
  explicit ScannerApiFixture(platform::Clock& clock = platform::SystemClock())
      : clock_(clock), bus_(clock) {}

  void InstallSources() { sources_.emplace(bus_.Sources(), clock_); }

  void StartApi() {
    InstallSources();
    ASSERT_EQ(QVS_Init(), QVS_OK);
  }

  static ScannerApiProcess& Process() { return ScannerApiProcess::Instance(); }

  static void* Handle(int index) {
    void* handle = nullptr;
    EXPECT_EQ(QVS_GetScannerHandle(index, &handle), QVS_OK) << "index " << index;
    return handle;
  }

  static RecordRef Record(int index) { return Process().table().RecordAt(index); }

  static int Count() {
    int count = -1;
    EXPECT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
    return count;
  }

  static int GetInt(void* handle, int id) {
    int value = -12345;
    EXPECT_EQ(QVS_GetParameter(handle, id, &value), QVS_OK) << "parameter " << id;
    return value;
  }

  static void SetInt(void* handle, int id, int value) {
    EXPECT_EQ(QVS_SetParameter(handle, id, &value), QVS_OK) << "parameter " << id;
  }

  platform::Clock& clock_;
  testing::TestScannerBus bus_;
  std::optional<testing::ScopedProbeSources> sources_;
};

}  // namespace scanner_api
