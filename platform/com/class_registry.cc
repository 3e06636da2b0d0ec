/*
 * Keeps registry values in plain text files, one per hive, and makes each change by rewriting the
 * whole file. Nothing is cached between calls: Load parses a hive afresh into a list of entries,
 * so a change stored by another process shows at the next read. Reads go straight to Load, while
 * changes pass a callback to Modify, which locks, loads, applies it and stores. The lock has to
 * come before the load, or two writers could start from the same content and the later one would
 * drop the other's change.
 */
#include "platform/com/class_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file_descriptor.h"

namespace platform::com {
namespace {

struct Entry {
  std::string key;
  std::string name;
  std::string data;
};

// Serves value names as well as key paths, so both ignore letter case. The casts matter:
// std::tolower is undefined for negative values, which a plain char can hold for bytes above 127.
bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// `key` is `parent` or a key below it.
bool WithinTree(std::string_view key, std::string_view parent) {
  if (key.size() < parent.size() || !SameKey(key.substr(0, parent.size()), parent)) return false;
  // The character after the prefix must be a backslash, so the parent "CLSID\A" covers "CLSID\A\B"
  // but not its sibling "CLSID\AB".
  return key.size() == parent.size() || key[parent.size()] == '\\';
}

// After this no field holds a raw tab or newline, which is what lets Load split a line at tabs
// without looking at escapes.
std::string Escape(std::string_view field) {
  std::string out;
  for (const char c : field) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A lone backslash at the end of the field has nothing to escape and is kept as it is.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char next = field[++i];
    // Any character other than t and n stands for itself, which also turns a doubled backslash
    // back into one.
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
  }
  return out;
}

// Lines that do not have three fields are skipped: a hand-edited hive with
// a bad line still serves its other values.
std::vector<Entry> Load(const std::filesystem::path& file) {
  std::vector<Entry> entries;
  // A hive that is missing or cannot be opened gives no lines, and so reads as an empty one.
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find('\t');
    // Without a first tab the search is skipped, because npos + 1 wraps to 0 and would start again
    // at the front. For "K", tab, tab, "V" the positions are 1 and 2, which gives an empty name
    // and the data "V".
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    entries.push_back({Unescape(std::string_view(line).substr(0, first)),
                       Unescape(std::string_view(line).substr(first + 1, second - first - 1)),
                       Unescape(std::string_view(line).substr(second + 1))});
  }
  return entries;
}

// A key exists only through its values: once its last entry is removed, the key is gone too.
bool HasKey(const std::vector<Entry>& entries, std::string_view key) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Entry& e) { return SameKey(e.key, key); });
}

// Closes and unlocks the hive's lock file on every way out.
class HiveLock {
 public:
  // The lock sits on a file of its own because Store replaces the hive by a rename, and a lock on
  // the hive itself would stay with the replaced file.
  explicit HiveLock(const std::filesystem::path& hive) {
    const std::filesystem::path lock_path = hive.string() + ".lock";
    file_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // Waits while another holder has the lock. If locking fails the descriptor is dropped, so
    // held() tells the caller not to go on.
    if (file_.valid() && ::flock(file_.get(), LOCK_EX) != 0) file_.reset();
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  bool held() const { return file_.valid(); }

 private:
  FileDescriptor file_;  // closing it releases the lock
};

bool Store(const std::filesystem::path& file, const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries) {
    text += Escape(e.key) + '\t' + Escape(e.name) + '\t' + Escape(e.data) + '\n';
  }
  // The process id keeps writers of different processes apart. Threads of one process share the
  // name, so Store must run under the HiveLock.
  const std::filesystem::path temporary =
      file.string() + ".tmp." + std::to_string(static_cast<long>(::getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing first brings out write errors, such as a full disk, before the stream's state is
    // tested and the hive is replaced.
    out.flush();
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) std::filesystem::remove(temporary, error);
  return !error;
}

// Runs `change` over the hive's entries under the hive's lock and stores
// the result.
template <typename Change>
bool Modify(const std::filesystem::path& file, Change change) {
  // A hive without a name (no home to keep it in) takes nothing.
  if (file.empty()) return false;
  std::error_code error;
  // The error is not looked at here: without the folder the lock file cannot be created, and the
  // held() test below ends the call.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  HiveLock lock(file);
  if (!lock.held()) return false;
  std::vector<Entry> entries = Load(file);
  change(&entries);
  return Store(file, entries);
}

}  // namespace

const std::filesystem::path& ClassRegistry::FileOf(RegistryHive hive) const {
  return hive == RegistryHive::kUser ? files_.user : files_.machine;
}

std::optional<std::string> ClassRegistry::Read(std::string_view key, std::string_view name) const {
  std::vector<Entry> entries = Load(files_.user);
  // The choice is made for the key, not for the value: if the user's hive has the key but not this
  // name, the machine's value is not consulted.
  if (!HasKey(entries, key)) entries = Load(files_.machine);
  for (const Entry& e : entries) {
    if (SameKey(e.key, key) && SameKey(e.name, name)) return e.data;
  }
  return std::nullopt;
}

bool ClassRegistry::Write(RegistryHive hive, std::string_view key, std::string_view name,
                          std::string_view data) const {
  return Modify(FileOf(hive), [&](std::vector<Entry>* entries) {
    for (Entry& e : *entries) {
      // Changes the first match, which is also the one Read returns should a hive hold duplicates.
      if (SameKey(e.key, key) && SameKey(e.name, name)) {
        e.data = data;
        return;
      }
    }
    entries->push_back({std::string(key), std::string(name), std::string(data)});
  });
}

bool ClassRegistry::DeleteTree(RegistryHive hive, std::string_view key) const {
  // A key that is not there changes nothing, yet the hive is still rewritten, or created when
  // missing.
  return Modify(FileOf(hive), [&](std::vector<Entry>* entries) {
    std::erase_if(*entries, [&](const Entry& e) { return WithinTree(e.key, key); });
  });
}

std::string InprocServerKey(const std::string& clsid_registry_form) {
  return "CLSID\\" + clsid_registry_form + "\\InprocServer32";
}

}  // namespace platform::com
