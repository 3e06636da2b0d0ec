#include "platform/private_group.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Room for one entry's strings: what the system suggests, grown while a
// look-up says it is too small (a group with many members).
constexpr size_t kFirstRoom = 4096;
constexpr size_t kMostRoom = size_t{1} << 24;

size_t FirstRoom(int which) {
  const long suggested = ::sysconf(which);
  return suggested > 0 ? static_cast<size_t>(suggested) : kFirstRoom;
}

// Calls `look_up(room, size)` (a getpwuid_r-like call) with ever more room
// while it answers ERANGE; true when it found the entry.
template <typename LookUp>
bool LookUpWithRoom(int which, std::vector<char>& room, LookUp look_up) {
  for (room.resize(FirstRoom(which)); room.size() <= kMostRoom; room.resize(room.size() * 2)) {
    bool found = false;
    const int error = look_up(room.data(), room.size(), found);
    if (error == ERANGE) continue;
    return error == 0 && found;
  }
  return false;
}

}  // namespace

std::optional<gid_t> PrivateGroupOf(uid_t user) {
  passwd account{};
  std::vector<char> account_room;
  const bool account_found =
      LookUpWithRoom(_SC_GETPW_R_SIZE_MAX, account_room, [&](char* room, size_t size, bool& found) {
        passwd* result = nullptr;
        const int error = ::getpwuid_r(user, &account, room, size, &result);
        found = result != nullptr;
        return error;
      });
  if (!account_found || account.pw_name == nullptr) return std::nullopt;

  group primary{};
  std::vector<char> group_room;
  const bool group_found =
      LookUpWithRoom(_SC_GETGR_R_SIZE_MAX, group_room, [&](char* room, size_t size, bool& found) {
        group* result = nullptr;
        const int error = ::getgrgid_r(account.pw_gid, &primary, room, size, &result);
        found = result != nullptr;
        return error;
      });
  if (!group_found || primary.gr_name == nullptr) return std::nullopt;
  if (std::strcmp(primary.gr_name, account.pw_name) != 0) return std::nullopt;
  for (char** member = primary.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, account.pw_name) != 0) return std::nullopt;
  }
  return primary.gr_gid;
}

}  // namespace platform
