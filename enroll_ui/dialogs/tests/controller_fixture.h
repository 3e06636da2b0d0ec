// What the dialog controller tests share: a server made through its class
// factory with a ScriptedClient as callback, a fake clock, a translation
// table and pictures over a throw-away host folder.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "enroll_ui/dialogs/dialog_services.h"
#include "enroll_ui/dialogs/dlg_enroll2.h"
#include "enroll_ui/server/enroll_ui_server.h"
#include "enroll_ui/testing/fake_picture.h"
#include "enroll_ui/testing/fake_view.h"
#include "enroll_ui/testing/scripted_client.h"
#include "enroll_ui/translate/tests/messages_folder.h"
#include "platform/com/class_factory.h"
#include "platform/testing/fake_clock.h"

namespace enroll_ui::testing {

using Kind = ClientCall::Kind;
namespace com = platform::com;

// The caller's six arrays of 20 slots.
struct EnrollArrays {
  // The VARIANT arrays start uninitialised, so each element is set to VT_EMPTY before VariantClear
  // in the destructor may look at its type.
  EnrollArrays() {
    for (auto* array : {&qv, &iso, &images}) {
      for (VARIANT& v : *array) com::VariantInit(&v);
    }
  }
  // Releases whatever is in the slots at the end of a test; a slot that VariantClear refuses is
  // reported as a failure.
  ~EnrollArrays() {
    for (auto* array : {&qv, &iso, &images}) {
      for (VARIANT& v : *array) EXPECT_EQ(com::VariantClear(&v), com::S_OK);
    }
  }
  static std::vector<uint8_t> Bytes(const VARIANT& v) {
    com::SAFEARRAY* array = com::ByteArrayOf(v);
    if (array == nullptr) return {};
    const auto* data = static_cast<const uint8_t*>(array->pvData);
    return {data, data + com::SafeArrayElementCount(array)};
  }
  // Finger 1..10 takes two neighbouring slots: finger 3 fills slots 4 and 5. Old contents are
  // overwritten without being freed, so call it on empty slots. The image arrays stay untouched.
  void Fill(int finger) {
    for (int sample = 0; sample < 2; ++sample) {
      const size_t slot = static_cast<size_t>(2 * (finger - 1) + sample);
      const auto t = ScriptedTemplate(kOwnFormatTag, static_cast<uint8_t>(finger));
      const auto i = ScriptedTemplate(kIsoTag, static_cast<uint8_t>(finger));
      qv[slot] = MakeByteVariant(t.data(), t.size());
      qv_sizes[slot] = static_cast<LONG>(t.size());
      iso[slot] = MakeByteVariant(i.data(), i.size());
      iso_sizes[slot] = static_cast<LONG>(i.size());
    }
  }
  std::array<VARIANT, 20> qv, iso, images;
  std::array<LONG, 20> qv_sizes{}, iso_sizes{}, image_sizes{};
};

// A capture window whose view hands its commands to the dialog. view_ is declared before dialog_
// because the dialog is built on it and must be destroyed before it.
class TestCaptureWindow final : public CaptureWindow {
 public:
  TestCaptureWindow(const DialogServices& services, CEnrollUIServer* server,
                    std::chrono::seconds give_up = FakeView::kGiveUp)
      : view_(true, give_up), dialog_(view_, services, server) {
    view_.SetCommandHandler([this](int command) { dialog_.OnCommand(command); });
  }
  CDlgCapture& dialog() override { return dialog_; }
  View& view() override { return view_; }
  FakeView& fake_view() { return view_; }

 private:
  FakeView view_;
  CDlgCapture dialog_;
};

// The order of the members matters: translator_ is built from the path of folder_ and so comes
// after it. The server is released in TearDown, while client_, its callback, still exists.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() : translator_(folder_.path()) {}

  void SetUp() override {
    namespace com = platform::com;
    void* factory = nullptr;
    ASSERT_EQ((com::ClassFactory<CEnrollUIServer, PlexwinModule>::Serve(
                  module_, com::IID_IClassFactory, &factory)),
              com::S_OK);
    void* object = nullptr;
    ASSERT_EQ(static_cast<com::IClassFactory*>(factory)->CreateInstance(nullptr, kIidPlexwinServer,
                                                                        &object),
              com::S_OK);
    // The factory is no longer needed; the created object carries its own reference, which
    // TearDown releases.
    static_cast<com::IClassFactory*>(factory)->Release();
    // `object` holds a PlexwinServer pointer, so it is cast back to that type first; going from
    // void* straight to CEnrollUIServer* could yield a wrong address.
    server_ = static_cast<CEnrollUIServer*>(static_cast<PlexwinServer*>(object));
    ASSERT_EQ(server_->SetStartCapture(Callback()), com::S_OK);
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT stopped SetUp, so server_ may still be null.
    if (server_ != nullptr) server_->Release();
  }

  // The client the server calls.
  virtual ICallbackEntry* Callback() { return &client_; }

  DialogServices services() { return {translator_, clock_, decoder_, folder_.path()}; }
  void WritePicture(const std::string& language, const std::string& name, int width, int height) {
    folder_.Write(language + "/img", FakePictureFile(width, height), name);
  }

  // Every call of `kind` came on a thread other than the test's (the
  // dialog's) thread, or on it (`on_dialog_thread`).
  void ExpectThreads(Kind kind, bool on_dialog_thread) {
    // Passes when no call of this kind was recorded, so a test that needs one has to check for it
    // separately. Call it from the test's own thread.
    for (const ClientCall& call : client_.Calls(kind)) {
      EXPECT_EQ(call.thread == std::this_thread::get_id(), on_dialog_thread);
    }
  }

  MessagesFolder folder_;
  CMessageTranslator translator_;
  platform::FakeClock clock_;
  FakePictureDecoder decoder_;
  PlexwinModule module_;
  ScriptedClient client_;
  CEnrollUIServer* server_ = nullptr;
};

}  // namespace enroll_ui::testing
