/*
 * Checks that a server object stays bound to the thread that first calls CaptureSingleUI on it.
 * The first call gives S_FALSE, the same call from a second thread gives RPC_E_WRONG_THREAD, and
 * the first thread can then call again with its old result.
 */
#include <gtest/gtest.h>

#include "enroll_ui/server/enroll_ui_server.h"
#include "platform/com/class_factory.h"
#include "platform/thread.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;

TEST(ServerThreadTest, DialogsStayOnTheFirstDialogThread) {
  PlexwinModule module_;
  void* factory = nullptr;
  ASSERT_EQ((com::ClassFactory<CEnrollUIServer, PlexwinModule>::Serve(
                module_, com::IID_IClassFactory, &factory)),
            com::S_OK);
  void* object = nullptr;
  ASSERT_EQ(static_cast<com::IClassFactory*>(factory)->CreateInstance(nullptr, kIidPlexwinServer,
                                                                      &object),
            com::S_OK);
  static_cast<com::IClassFactory*>(factory)->Release();
  auto* server_ = static_cast<PlexwinServer*>(object);
  VARIANT v;
  LONG n[2];
  com::VariantInit(&v);
  EXPECT_EQ(server_->CaptureSingleUI(50, &v, n, n + 1, nullptr, nullptr), com::S_FALSE);
  HRESULT from_other = com::S_OK;
  platform::Thread other;
  ASSERT_TRUE(other.Start([&](std::stop_token) {
    from_other = server_->CaptureSingleUI(50, &v, n, n + 1, nullptr, nullptr);
  }));
  // Join must come before from_other is read: the lambda writes it by reference on the other
  // thread.
  other.Join();
  EXPECT_EQ(from_other, RPC_E_WRONG_THREAD);
  EXPECT_EQ(server_->CaptureSingleUI(50, &v, n, n + 1, nullptr, nullptr), com::S_FALSE);
  server_->Release();
}

}  // namespace
}  // namespace enroll_ui
