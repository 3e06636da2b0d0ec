/*
 * Exercises the server class in process, each test with its own PlexwinModule instead of the
 * library's shared one. The fixture makes the object through the class factory. Tests then either
 * call the forwarders with a ScriptedCallback as the client, or call the dialog methods with a
 * RecordingHost as the GUI side. A test that checks counts after the last release does that
 * release itself and sets server_ to null, because TearDown would otherwise release again.
 */
#include "enroll_ui/server/enroll_ui_server.h"

#include <gtest/gtest.h>

#include "enroll_ui/server/tests/scripted_callback.h"
#include "platform/com/class_factory.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;
using testing::ScriptedCallback;

// A fresh module and one server object made through the class factory.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* factory = nullptr;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ((com::ClassFactory<CEnrollUIServer, PlexwinModule>::Serve(
                  module_, com::IID_IClassFactory, &factory)),
              com::S_OK);
    void* object = nullptr;
    ASSERT_EQ(static_cast<com::IClassFactory*>(factory)->CreateInstance(nullptr, kIidPlexwinServer,
                                                                        &object),
              com::S_OK);
    // With the factory gone, the server object is the only thing left that keeps the module
    // locked.
    static_cast<com::IClassFactory*>(factory)->Release();
    // The void pointer holds a PlexwinServer pointer, so it is cast back to that type first and
    // only then down to the class, whose forwarders are not part of the interface.
    server_ = static_cast<CEnrollUIServer*>(static_cast<PlexwinServer*>(object));
  }
  void TearDown() override {
    if (server_ != nullptr) server_->Release();
  }

  // Runs one capture request through the bridge and returns its raw result; the values captured
  // are thrown away.
  LONG Capture() {
    VARIANT image, qv, iso, images;
    // Emptied first so that clearing them below is well defined even when no callback runs and
    // nothing is written.
    for (VARIANT* v : {&image, &qv, &iso, &images}) com::VariantInit(v);
    LONG width = 0, height = 0, qv_size = 0, quality = 0, iso_size = 0, images_size = 0,
         iso_quality = 0;
    const LONG result =
        server_->CallStartCapture(&image, &width, &height, &qv, &qv_size, &quality, &iso, &iso_size,
                                  &images, &images_size, &iso_quality, nullptr);
    // The arrays the client returned are ours now: each freed exactly once.
    for (VARIANT* v : {&image, &qv, &iso, &images}) EXPECT_EQ(com::VariantClear(v), com::S_OK);
    return result;
  }

  // Outlives the server, which keeps a reference to it: TearDown releases the object before the
  // fixture's members are destroyed.
  PlexwinModule module_;
  CEnrollUIServer* server_ = nullptr;
};

TEST_F(ServerTest, CountsReferencesAndKeepsTheModuleLocked) {
  EXPECT_EQ(module_.CanUnloadNow(), com::S_FALSE);
  void* unknown = nullptr;
  ASSERT_EQ(server_->QueryInterface(com::IID_IUnknown, &unknown), com::S_OK);
  EXPECT_EQ(unknown, static_cast<PlexwinServer*>(server_));
  void* other = nullptr;
  EXPECT_EQ(server_->QueryInterface(kIidICallbackEntry, &other), com::E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // The factory's reference and the one from QueryInterface make two, so the releases answer 1 and
  // then 0. The refused request for ICallbackEntry added none.
  EXPECT_EQ(server_->Release(), 1u);
  EXPECT_EQ(server_->Release(), 0u);
  server_ = nullptr;
  EXPECT_EQ(module_.CanUnloadNow(), com::S_OK);
}

TEST_F(ServerTest, WithoutCallbackEveryRequestAnswersOneAndCallsNothing) {
  EXPECT_EQ(Capture(), 1);
  EXPECT_EQ(server_->CallStopCapture(), 1);
  LONG similarity = -1;
  EXPECT_EQ(server_->CallSimilarityCheck(nullptr, 0, 0, nullptr, 0, 0, &similarity), 1);
  // The out value keeps its marker: a request without a callback leaves it alone.
  EXPECT_EQ(similarity, -1);

  // A null callback is remembered for good: a later real one is stored but
  // never called.
  ScriptedCallback callback;
  EXPECT_EQ(server_->SetStartCapture(nullptr), com::S_OK);
  EXPECT_EQ(server_->SetStartCapture(&callback), com::S_OK);
  EXPECT_EQ(Capture(), 1);
  EXPECT_EQ(callback.start_calls, 0);
  // Released here and not in TearDown, because the local callback is destroyed when the test body
  // ends and the server still holds a reference to it.
  server_->Release();
  server_ = nullptr;
  // Back to the callback's starting count: the server held a reference although it never called
  // the callback, and let it go.
  EXPECT_EQ(callback.references, 1u);
}

// The counts show who is held: the first goes from 1 to 2 when stored, while the refused second
// stays at 1.
TEST_F(ServerTest, SecondCallbackIsRefusedAndTheFirstStays) {
  ScriptedCallback first;
  ScriptedCallback second;
  ASSERT_EQ(server_->SetStartCapture(&first), com::S_OK);
  EXPECT_EQ(first.references, 2u);
  EXPECT_EQ(server_->SetStartCapture(&second), kCallbackAlreadySet);
  EXPECT_EQ(second.references, 1u);
  // The first callback must still answer after the refused attempt to replace it.
  EXPECT_EQ(Capture(), 0);
  EXPECT_EQ(server_->CallStopCapture(), 0);
  EXPECT_EQ(first.start_calls, 1);
  EXPECT_EQ(first.stop_calls, 1);
  EXPECT_EQ(second.start_calls, 0);
  // The reference is let go with the object.
  server_->Release();
  server_ = nullptr;
  EXPECT_EQ(first.references, 1u);
}

TEST_F(ServerTest, BridgePassesResultsAndLendsTheServersOwnArrays) {
  ScriptedCallback callback;
  ASSERT_EQ(server_->SetStartCapture(&callback), com::S_OK);
  callback.start_result = 1;
  EXPECT_EQ(Capture(), 1);
  // A result other than 0 or 1 must come through unchanged, so the bridge does not reduce results
  // to success or failure.
  callback.start_result = 7;
  EXPECT_EQ(Capture(), 7);

  VARIANT first = ScriptedCallback::ByteVariant({1, 2});
  VARIANT second = ScriptedCallback::ByteVariant({3, 4});
  LONG similarity = 0;
  callback.similarity = 42;
  EXPECT_EQ(server_->CallSimilarityCheck(&first, 2, 50, &second, 2, 60, &similarity), 0);
  EXPECT_EQ(similarity, 42);
  // Equal array pointers show that the client saw the server's arrays themselves and not
  // duplicates.
  EXPECT_EQ(callback.seen_first, first.parray);
  EXPECT_EQ(callback.seen_second, second.parray);
  // Still ours, freed once here.
  EXPECT_EQ(com::VariantClear(&first), com::S_OK);
  EXPECT_EQ(com::VariantClear(&second), com::S_OK);
  // The server lets the callback go before the callback goes.
  server_->Release();
  server_ = nullptr;
  EXPECT_EQ(callback.references, 1u);
}

// Records what the dialog methods hand over.
class RecordingHost final : public DialogHost {
 public:
  int RunEnroll(CEnrollUIServer&, const EnrollArguments& a) override {
    ++enroll_runs;
    language = a.language;
    return result;
  }
  int RunVerify(CEnrollUIServer&, const VerifyArguments& a) override {
    ++verify_runs;
    *a.finger_index = 3;
    return result;
  }
  int RunCaptureSingle(CEnrollUIServer&, const CaptureSingleArguments& a) override {
    ++single_runs;
    path = a.image_path;
    return result;
  }
  // What each Run method returns; a test sets it to play a dialog that was confirmed, cancelled or
  // never created.
  int result = kDialogOk;
  int enroll_runs = 0;
  int verify_runs = 0;
  int single_runs = 0;
  std::u16string language;
  std::u16string path;
};

TEST_F(ServerTest, NullOutPointersAreRefusedBeforeAnyDialog) {
  RecordingHost host;
  module_.SetDialogHost(&host);
  VARIANT v[kEnrollSlots];
  LONG n[kEnrollSlots];
  VARIANT* const vs[] = {v, nullptr};
  LONG* const ns[] = {n, nullptr};
  // Each pass leaves out one of StartUI's six out pointers and keeps the other five valid. With
  // missing at 3, for instance, only pISOBufSize is null.
  for (int missing = 0; missing < 6; ++missing) {
    auto pick_v = [&](int i) { return missing == i ? nullptr : v; };
    auto pick_n = [&](int i) { return missing == i ? nullptr : n; };
    EXPECT_EQ(server_->StartUI(50, 2, 2, pick_v(0), pick_n(1), pick_v(2), pick_n(3), pick_v(4),
                               pick_n(5), nullptr, nullptr),
              com::E_POINTER)
        << missing;
  }
  EXPECT_EQ(server_->VerifyUI(50, 2001, nullptr, n, nullptr, nullptr, n), com::E_POINTER);
  EXPECT_EQ(server_->VerifyUI(50, 2001, v, nullptr, nullptr, nullptr, n), com::E_POINTER);
  EXPECT_EQ(server_->VerifyUI(50, 2001, v, n, nullptr, nullptr, nullptr), com::E_POINTER);
  EXPECT_EQ(server_->CaptureSingleUI(50, nullptr, n, n, nullptr, nullptr), com::E_POINTER);
  // vs[0] is v and ns[1] is null, so this is the case of the missing width.
  EXPECT_EQ(server_->CaptureSingleUI(50, vs[0], ns[1], n, nullptr, nullptr), com::E_POINTER);
  EXPECT_EQ(server_->CaptureSingleUI(50, v, n, nullptr, nullptr, nullptr), com::E_POINTER);
  // A host was installed all along, so zero runs prove that the checks came before the hand-over.
  EXPECT_EQ(host.enroll_runs + host.verify_runs + host.single_runs, 0);
}

TEST_F(ServerTest, DialogResultsMapToTheMethodsResults) {
  VARIANT v[kEnrollSlots];
  LONG n[kEnrollSlots];
  LONG finger = -7;
  const BSTR path = com::SysAllocString(u"scan");
  const BSTR language = com::SysAllocString(u"PS");

  // No GUI side: no dialog; nothing written.
  com::VariantInit(&v[0]);
  // Width and height get separate elements, n and n + 1. With no host set, S_FALSE is how this
  // method reports that there is no image.
  EXPECT_EQ(server_->CaptureSingleUI(50, v, n, n + 1, path, language), com::S_FALSE);
  EXPECT_EQ(v[0].vt, com::VT_EMPTY);
  EXPECT_EQ(server_->StartUI(50, 2, 2, v, n, v, n, v, n, path, language), com::S_OK);
  EXPECT_EQ(server_->VerifyUI(50, 2001, v, n, path, language, &finger), com::S_OK);
  // VerifyUI answered S_OK without a dialog, so only the untouched -7 tells the caller that no
  // finger was matched.
  EXPECT_EQ(finger, -7);

  RecordingHost host;
  module_.SetDialogHost(&host);
  const struct {
    int dialog_result;
    HRESULT single;
  } cases[] = {
      {kDialogOk, com::S_OK}, {kDialogCancel, com::S_FALSE}, {kDialogNotCreated, com::S_FALSE}};
  // Only CaptureSingleUI's result depends on how the dialog ended; the other two answer S_OK in
  // all three cases.
  for (const auto& c : cases) {
    host.result = c.dialog_result;
    EXPECT_EQ(server_->CaptureSingleUI(50, v, n, n + 1, path, language), c.single);
    EXPECT_EQ(server_->StartUI(50, 2, 2, v, n, v, n, v, n, path, language), com::S_OK);
    EXPECT_EQ(server_->VerifyUI(50, 2001, v, n, path, language, &finger), com::S_OK);
  }
  // One run for each of the three cases; the calls made before the host was set are not among
  // them.
  EXPECT_EQ(host.single_runs, 3);
  EXPECT_EQ(host.enroll_runs, 3);
  // The recording host wrote 3 over the -7, so the caller's own pointer reached the dialog side.
  EXPECT_EQ(finger, 3);
  EXPECT_EQ(host.language, u"PS");
  EXPECT_EQ(host.path, u"scan");
  com::SysFreeString(path);
  com::SysFreeString(language);
}

}  // namespace
}  // namespace enroll_ui
