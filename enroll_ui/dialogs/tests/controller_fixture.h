// What the dialog controller tests share: a server made through its class
// factory with a ScriptedClient as callback, a fake clock, a translation
// table and pictures over a throw-away host folder.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "enroll_ui/dialogs/dialog_services.h"
#include "enroll_ui/server/enroll_ui_server.h"
#include "enroll_ui/testing/fake_picture.h"
#include "enroll_ui/testing/fake_view.h"
#include "enroll_ui/testing/scripted_client.h"
#include "enroll_ui/translate/tests/messages_folder.h"
#include "platform/com/class_factory.h"
#include "platform/testing/fake_clock.h"

namespace enroll_ui::testing {

using Kind = ClientCall::Kind;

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
    static_cast<com::IClassFactory*>(factory)->Release();
    server_ = static_cast<CEnrollUIServer*>(static_cast<PlexwinServer*>(object));
    ASSERT_EQ(server_->SetStartCapture(&client_), com::S_OK);
  }
  void TearDown() override {
    if (server_ != nullptr) server_->Release();
  }

  DialogServices services() { return {translator_, clock_, decoder_, folder_.path()}; }
  void WritePicture(const std::string& language, const std::string& name, int width,
                    int height) {
    folder_.Write(language + "/img", FakePictureFile(width, height), name);
  }

  // Every call of `kind` came on a thread other than the test's (the
  // dialog's) thread, or on it (`on_dialog_thread`).
  void ExpectThreads(Kind kind, bool on_dialog_thread) {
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
