// A user account made for one test, with a private group of its own (named
// after it, its primary group, no other member), removed when the test
// ends. Tests of who may change a place run a child as this user and change
// the group's membership to see the judgement follow.
//
// Making accounts needs root and the system's account tools (useradd); when
// either is missing `made()` is false and the test skips. Names carry the
// process id, so tests running at the same time never share an account.
//
// Thread-safety: none of its own; one test owns it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

class ScratchAccount {
 public:
  // Makes the account "<prefix><process id>" (at most 32 characters).
  explicit ScratchAccount(std::string_view prefix);
  ~ScratchAccount();
  ScratchAccount(const ScratchAccount&) = delete;
  ScratchAccount& operator=(const ScratchAccount&) = delete;

  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] uid_t user() const { return user_; }
  // The account's own group.
  [[nodiscard]] gid_t group() const { return group_; }

  // Lists `member` in the account's own group, or takes it off the list;
  // true when the list is so.
  [[nodiscard]] bool ListInGroup(const std::string& member, bool listed) const;
  // Makes `group` the account's primary group instead of its own.
  [[nodiscard]] bool SetPrimaryGroup(gid_t group);

  // In a child process: becomes this user, with only its primary group, as
  // a login would. False when the system refuses.
  [[nodiscard]] bool BecomeInChild() const;

 private:
  std::string name_;
  uid_t user_ = 0;
  gid_t group_ = 0;
  gid_t primary_group_ = 0;
  bool created_ = false;  // removed at the end, even when half made
  bool made_ = false;
};

}  // namespace platform
