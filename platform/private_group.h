// The private group of a user: on systems that give each user a group of
// their own (and then commonly umask 002), the user's folders are writable
// by that group, and no one else is in it, so such a folder is still closed
// to others.
//
// A group is the user's private group when its name is the user's name, it
// is the user's primary group, and its member list names no other user.
// Root's own group "root" is root's private group the same way.
//
// Thread-safety: callable from any thread (re-entrant look-ups).
#pragma once

#include <sys/types.h>

#include <optional>

namespace platform {

// The private group of the user `user`, or none when the user has no such
// group (or the user or the group cannot be looked up).
[[nodiscard]] std::optional<gid_t> PrivateGroupOf(uid_t user);

}  // namespace platform
