/*
 * Checks that initialise counts are kept per thread, that OLE initialisation also raises the COM
 * count, and that injected failure codes come back to the caller. Counts and injected codes live
 * outside the tests, so each test undoes its own before it ends.
 */
#include "platform/com/com_initialization.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform::com {
namespace {

TEST(ComInitialization, CountsPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(ComInitializeCount(), 2);
  int other_thread = -1;
  // The join makes the write to other_thread finish before the check below reads it.
  std::thread([&] { other_thread = ComInitializeCount(); }).join();
  EXPECT_EQ(other_thread, 0) << "another thread starts uninitialised";
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // unbalanced: ignored
  EXPECT_EQ(ComInitializeCount(), 0);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST(ComInitialization, OleInitializesComToo) {
  EXPECT_EQ(OleInitialize(nullptr), S_OK);
  EXPECT_EQ(ComInitializeCount(), 1);
  EXPECT_EQ(OleInitializeCount(), 1);
  OleUninitialize();
  EXPECT_EQ(ComInitializeCount(), 0);
  EXPECT_EQ(OleInitializeCount(), 0);
}

TEST(ComInitialization, InjectedFailures) {
  InjectCoInitializeFailure(E_OUTOFMEMORY);
  EXPECT_EQ(CoInitialize(nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(OleInitialize(nullptr), E_OUTOFMEMORY) << "OLE needs COM";
  EXPECT_EQ(ComInitializeCount(), 0);
  InjectCoInitializeFailure(S_OK);

  InjectOleInitializeFailure(E_FAIL);
  EXPECT_EQ(OleInitialize(nullptr), E_FAIL);
  // S_OK rather than S_FALSE also shows that the failed OleInitialize left no COM count behind.
  EXPECT_EQ(CoInitialize(nullptr), S_OK) << "COM alone still works";
  CoUninitialize();
  InjectOleInitializeFailure(S_OK);
  EXPECT_EQ(OleInitializeCount(), 0);
}

}  // namespace
}  // namespace platform::com
