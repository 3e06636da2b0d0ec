/*
 * Runs object creation end to end against real shared libraries: a class is registered in a
 * temporary hive, CoCreateInstance or CoGetClassObject loads the library named there, and its
 * factory makes the instance. The fixture supplies the registry and a COM initialisation around
 * each test. Leaks are detected by probes that read the live object count out of the server
 * library itself. The last two tests do without the fixture, because they depend on when COM is
 * initialised.
 */
#include "platform/com/co_create_instance.h"

#include <gtest/gtest.h>

#include "platform/com/com_initialization.h"
#include "platform/com/inproc_server_cache.h"
#include "platform/com/process_class_registry.h"
#include "platform/com/testing/test_com_server.h"
#include "platform/com/tests/registry_folder.h"
#include "platform/dynamic_library.h"

namespace platform::com {
namespace {

using testing::kTestClass;
using testing::kTestInterface;

class CoCreateInstanceTest : public ::testing::Test {
 protected:
  // Runs after the members are built, and TearDown runs before they are destroyed, so COM is in
  // use only while the temporary registry is in place.
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }

  void RegisterServer(const char* path) {
    ASSERT_TRUE(ProcessClassRegistry().Write(RegistryHive::kUser,
                                             InprocServerKey(RegistryForm(kTestClass)), "", path));
  }

  // Reads a probe of the good server (the same loaded library).
  static int Probe(const char* name) {
    DynamicLibrary server;
    // Opening a library that is already loaded yields the same copy, hence the same counters. The
    // -1 cannot be mistaken for a count.
    if (!server.Open(KIT_TEST_SERVER_GOOD)) return -1;
    return server.Function<testing::ProbeFunction>(name)();
  }

  // Must be declared before registry_, whose initialiser reads its files; destruction in reverse
  // order ends the override before the folder object goes.
  testing::RegistryFolder folder_;
  ScopedProcessClassRegistry registry_{folder_.files()};
};

TEST_F(CoCreateInstanceTest, CreatesFromTheRegisteredLibraryAndCountsReferences) {
  RegisterServer(KIT_TEST_SERVER_GOOD);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestInterface, &object),
            S_OK);
  ASSERT_NE(object, nullptr);
  auto* unknown = static_cast<IUnknown*>(object);
  EXPECT_EQ(Probe(testing::kLiveObjectsProbe), 1) << "the class object is gone, the instance not";

  void* again = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IUnknown, &again), S_OK);
  // Creation left one reference and QueryInterface added a second, so AddRef gives 3. The three
  // releases that follow return 2, 1 and 0, and the last one deletes the object.
  EXPECT_EQ(unknown->AddRef(), 3u);
  EXPECT_EQ(unknown->Release(), 2u);
  EXPECT_EQ(static_cast<IUnknown*>(again)->Release(), 1u);
  // Starts out non-null so that the check below proves the failed call cleared it rather than left
  // it alone.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(Probe(testing::kLiveObjectsProbe), 0);
}

TEST_F(CoCreateInstanceTest, ClassObjectServesSeveralInstances) {
  RegisterServer(KIT_TEST_SERVER_GOOD);
  void* factory_object = nullptr;
  ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             &factory_object),
            S_OK);
  auto* factory = static_cast<IClassFactory*>(factory_object);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, kTestInterface, &a), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, kTestInterface, &b), S_OK);
  EXPECT_NE(a, b);
  void* refused = nullptr;
  EXPECT_EQ(factory->CreateInstance(static_cast<IUnknown*>(a), kTestInterface, &refused),
            CLASS_E_NOAGGREGATION);
  // The factory and the two instances make 3; the refused aggregation added nothing.
  EXPECT_EQ(Probe(testing::kLiveObjectsProbe), 3);
  static_cast<IUnknown*>(a)->Release();
  static_cast<IUnknown*>(b)->Release();
  factory->Release();
  EXPECT_EQ(Probe(testing::kLiveObjectsProbe), 0);
}

TEST_F(CoCreateInstanceTest, FailuresNameTheirCause) {
  struct Case {
    const char* registered;  // nullptr: nothing registered
    HRESULT result;
    const char* reason;
  } cases[] = {
      {nullptr, REGDB_E_CLASSNOTREG, "class not registered"},
      {"", REGDB_E_CLASSNOTREG, "empty server path"},
      {KIT_TEST_NOT_A_LIBRARY, CO_E_DLLNOTFOUND, "the file is no library"},
      {"/no/such/library.so", CO_E_DLLNOTFOUND, "missing file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Clears the path left by the case before, so that a case with nothing registered really finds
    // nothing. On the first pass there is no such key, and deleting it must succeed all the same.
    ASSERT_TRUE(ProcessClassRegistry().DeleteTree(RegistryHive::kUser, "CLSID"));
    if (c.registered != nullptr) RegisterServer(c.registered);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestInterface, &object),
              c.result);
    EXPECT_EQ(object, nullptr);
  }
  // The last case left a missing file registered; from here on the server is good and only the
  // request is at fault.
  RegisterServer(KIT_TEST_SERVER_GOOD);
  void* object = nullptr;
  // The factory does make an object here, but it lacks the interface asked for, so the server's
  // own E_NOINTERFACE has to reach the caller.
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &object),
            E_NOINTERFACE);
  // The class is registered, yet the answer is the same as for an unknown one, because the context
  // does not ask for an in-process server.
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, 0x4, kTestInterface, &object),
            REGDB_E_CLASSNOTREG)
      << "only in-process servers exist";
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestInterface, nullptr),
            E_POINTER);
}

TEST_F(CoCreateInstanceTest, OtherClassOfARegisteredLibraryIsNotAvailable) {
  const CLSID other{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  // The library loads and has the entry point; the refusal comes from its DllGetClassObject, which
  // compares the class id, and must be passed on unchanged.
  ASSERT_TRUE(ProcessClassRegistry().Write(
      RegistryHive::kUser, InprocServerKey(RegistryForm(other)), "", KIT_TEST_SERVER_GOOD));
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, kTestInterface, &object),
            CLASS_E_CLASSNOTAVAILABLE);
}

// A plain TEST, since the fixture's SetUp would already have initialised COM.
TEST(CoCreateInstanceUninitialised, RefusedWithoutCoInitialize) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestInterface, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
}

TEST(InprocServerCache, LastUninitializeUnloadsUnusedServers) {
  testing::RegistryFolder folder;
  ScopedProcessClassRegistry registry(folder.files());
  ASSERT_TRUE(ProcessClassRegistry().Write(
      RegistryHive::kUser, InprocServerKey(RegistryForm(kTestClass)), "", KIT_TEST_SERVER_GOOD));
  // The first initialisation on this thread, as S_OK confirms, so the single CoUninitialize below
  // is also the last and triggers the unloading.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestInterface, &object),
            S_OK);
  EXPECT_EQ(InprocServerCache::Instance().LoadedCount(), 1);
  // The server answers S_FALSE from DllCanUnloadNow while its live object count is 1, so it has to
  // stay loaded.
  CoFreeUnusedLibraries();
  EXPECT_EQ(InprocServerCache::Instance().LoadedCount(), 1) << "an object is alive";
  // Has to come before CoUninitialize: the code of Release lies in the library, and the live
  // object would also keep the server from agreeing to be unloaded.
  static_cast<IUnknown*>(object)->Release();
  CoUninitialize();
  EXPECT_EQ(InprocServerCache::Instance().LoadedCount(), 0);
}

}  // namespace
}  // namespace platform::com
