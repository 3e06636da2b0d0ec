#include "platform/testing/scratch_account.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

ScratchAccount::ScratchAccount(std::string_view prefix)
    : name_(std::string(prefix) + std::to_string(::getpid())) {
  if (::geteuid() != 0 || name_.size() > 32) return;
  if (!Run("useradd --user-group --no-create-home --shell /usr/sbin/nologin " + name_)) return;
  created_ = true;
  const passwd* entry = ::getpwnam(name_.c_str());
  if (entry == nullptr) return;
  user_ = entry->pw_uid;
  group_ = entry->pw_gid;
  primary_group_ = group_;
  made_ = true;
}

ScratchAccount::~ScratchAccount() {
  if (!created_) return;
  (void)Run("userdel " + name_);
  // userdel leaves the group when it lists another member.
  (void)Run("groupdel " + name_);
}

bool ScratchAccount::ListInGroup(const std::string& member, bool listed) const {
  if (listed) return Run("gpasswd --add " + member + " " + name_);
  // Taking off a member not listed fails, and leaves the list as asked.
  (void)Run("gpasswd --delete " + member + " " + name_);
  const struct group* entry = ::getgrgid(group_);
  if (entry == nullptr) return false;
  for (char** name = entry->gr_mem; *name != nullptr; ++name) {
    if (member == *name) return false;
  }
  return true;
}

bool ScratchAccount::SetPrimaryGroup(gid_t group) {
  if (!Run("usermod --gid " + std::to_string(group) + " " + name_)) return false;
  primary_group_ = group;
  return true;
}

bool ScratchAccount::BecomeInChild() const {
  // No look-up here: the child of a process with threads avoids the
  // system's name services.
  return made_ && ::setgroups(0, nullptr) == 0 && ::setgid(primary_group_) == 0 &&
         ::setuid(user_) == 0;
}

}  // namespace platform
