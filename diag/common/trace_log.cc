#include "diag/common/trace_log.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "imaging/gray_bmp_writer.h"
#include "platform/debug_output.h"
#include "platform/owned_place.h"

namespace diag {
namespace {

constexpr size_t kTextLimit = 2047;
constexpr const char* kDefaultFolder = "./tmp";

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point ProgramStart() {
  static const SteadyClock::time_point start = SteadyClock::now();
  return start;
}
// Fix the time base during start-up, before main code runs.
[[maybe_unused]] const SteadyClock::time_point kStartAnchor = ProgramStart();

double SecondsSince(SteadyClock::time_point start, SteadyClock::time_point moment) {
  return std::chrono::duration<double>(moment - start).count();
}

std::string Cut(std::string text) {
  if (text.size() > kTextLimit) text.resize(kTextLimit);
  return text;
}

std::string VFormat(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list copy;
  va_copy(copy, args);
  std::vector<char> buffer(std::max<size_t>(2 * std::strlen(format), 16));
  int n = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
  va_end(copy);
  while (n < 0 || static_cast<size_t>(n) >= buffer.size()) {
    if (n < 0) return {};  // an encoding error; growing would not help
    buffer.resize(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    n = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
  }
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// Folder setting and category registry share one lock; LogLock only guards files.
std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& FolderSetting() {
  static std::string folder = kDefaultFolder;
  return folder;
}

struct Category {
  std::string name;
  bool enabled = false;
};
std::map<int, Category>& Categories() {
  static std::map<int, Category> categories;
  return categories;
}

// Looks the category up, entering an unknown id switched off.
bool CategoryState(int id, std::string* name) {
  std::lock_guard lock(SettingsMutex());
  Category& category = Categories()[id];
  if (name) *name = category.name;
  return category.enabled;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A new file: rights as the user's files have them (the folder is private).
constexpr mode_t kNewFileRights = 0666;
// No folder to open a file in: every open relative to it fails.
constexpr int kNoFolder = -1;

// Says once on the debugger output why a folder is not used: the writers
// skip its files silently, and without this nothing would tell why the
// diagnostics are missing. Guarded by SettingsMutex.
void TellFolderRefusedOnce(const std::string& folder, const std::string& refusal) {
  static std::string told;
  const std::string text = folder + ": " + refusal;
  {
    std::lock_guard lock(SettingsMutex());
    if (told == text) return;
    told = text;
  }
  platform::DebugOutput("diagnostics folder " + text + ", nothing is written there");
}

// The log folder, opened. The working folder may be shared: a folder found
// under the name is used only when it is a folder of ours that no one else
// may write to (a link only where no one else could have made it), and the
// files are then opened in the folder that was checked, not by a name that
// could be swapped meanwhile.
platform::OwnedOpen OpenLogFolder() {
  const std::string folder = EnsureTmpFolder();
  platform::OwnedOpen opened = platform::OpenOwnFolder(AT_FDCWD, folder.c_str());
  if (!opened.ok()) TellFolderRefusedOnce(folder, opened.refusal);
  return opened;
}

// `name` in the folder `at`, only when it is a regular file of ours: a link
// another user could have made is not followed and a named pipe never
// waited on. Null otherwise.
File OpenFile(int at, const char* name, platform::OwnFileWrite how) {
  platform::OwnedOpen opened = platform::OpenOwnFile(at, name, how, kNewFileRights);
  if (!opened.ok()) return nullptr;
  const char* mode = how == platform::OwnFileWrite::kAppend ? "a" : "wb";
  File file(::fdopen(opened.descriptor.get(), mode));
  if (file) (void)opened.descriptor.release();  // the stream closes it now
  return file;
}

File OpenInLogFolder(const char* name, platform::OwnFileWrite how) {
  const platform::OwnedOpen folder = OpenLogFolder();
  if (!folder.ok()) return nullptr;
  return OpenFile(folder.descriptor.get(), name, how);
}

int WriteBmpAt(int at, const unsigned char* pixels, int width, int height, const char* name);

void WriteLogEntry(std::string_view text, bool* line_start, bool also_debug) {
  std::lock_guard lock(LogLock());
  std::string entry = Cut(std::string(text));
  const SteadyClock::time_point moment = SteadyClock::now();
  File file = OpenInLogFolder("is_sdk.log", platform::OwnFileWrite::kAppend);
  if (!file) return;
  if (*line_start) {
    std::fprintf(file.get(), "[%s(%8.3f)] %s", GetTimeStamp().c_str(),
                 SecondsSince(ProgramStart(), moment), entry.c_str());
  } else {
    std::fputs(entry.c_str(), file.get());
  }
  if (also_debug) TraceDebug("%s", entry.c_str());
  *line_start = entry.find('\n') != std::string::npos;
  std::fflush(file.get());
}

bool sdk_log_line_start = true;        // guarded by LogLock
bool sdk_debug_log_line_start = true;  // guarded by LogLock

int VTrackError(bool also_debug, int category, int line, const char* source_file,
                const char* format, va_list args) {
  if (!TrackJob(nullptr, category, line, source_file)) return -791;
  std::string message = Cut(VFormat(format, args));
  std::string entry = message;
  if (source_file != nullptr) {
    std::string name;
    CategoryState(category, &name);
    entry = Cut(
        FormatText("-- %s (%s : %d) -- \n%s", name.c_str(), source_file, line, message.c_str()));
  }
  if (also_debug) {
    WriteSdkLogAndDebug(entry);
  } else {
    WriteSdkLog(entry);
  }
  return 0;
}

std::string Demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(symbol);
}

}  // namespace

std::mutex& LogLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: writers may run during exit
  return *lock;
}

int64_t GetElapsedMilliseconds() {
  return static_cast<int64_t>(SecondsSince(ProgramStart(), SteadyClock::now()) * 1000.0);
}

std::string GetTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char calendar[32] = "";
  if (localtime_r(&now, &local) != nullptr) {
    // The ctime form: "Www Mmm dd hh:mm:ss yyyy".
    std::strftime(calendar, sizeof calendar, "%a %b %e %H:%M:%S %Y", &local);
  }
  return FormatText("%s :%lld", calendar, static_cast<long long>(GetElapsedMilliseconds()));
}

bool GetUtcDate(short* year, char* month, char* day) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) == nullptr) return false;
  if (year) *year = static_cast<short>(utc.tm_year);
  if (month) *month = static_cast<char>(utc.tm_mon + 1);
  if (day) *day = static_cast<char>(utc.tm_mday);
  return true;
}

std::string EnsureTmpFolder() {
  std::string folder;
  {
    std::lock_guard lock(SettingsMutex());
    folder = FolderSetting();
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    mkdir(folder.c_str(), 0700);  // a failure shows as a failed open later
  }
  return folder;
}

void SetLogFolder(std::string folder) {
  std::lock_guard lock(SettingsMutex());
  FolderSetting() = folder.empty() ? std::string(kDefaultFolder) : std::move(folder);
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

void TraceDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Cut(VFormat(format, args));
  va_end(args);
  platform::DebugOutput(FormatText("[%s] %s", GetTimeStamp().c_str(), text.c_str()));
}

void WriteSdkLog(std::string_view text) { WriteLogEntry(text, &sdk_log_line_start, false); }

void WriteSdkLogAndDebug(std::string_view text) {
  WriteLogEntry(text, &sdk_debug_log_line_start, true);
}

void DumpStack() {
  constexpr int kMaxFrames = 20;
  constexpr int kSpare = 4;  // room for DumpStack itself and any sanitizer wrapper of backtrace
  void* frames[kMaxFrames + kSpare];
  const int captured = backtrace(frames, kMaxFrames + kSpare);
  // Start after the frame of DumpStack itself, wherever it lies.
  int first = std::min(1, captured);
  for (int i = 0; i < std::min(captured, kSpare); ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) != 0 && info.dli_saddr == reinterpret_cast<void*>(&DumpStack)) {
      first = i + 1;
    }
  }
  const int count = std::min(captured - first, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    void* address = frames[first + i];
    Dl_info info{};
    std::string name = "??";
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    if (dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
      name = Demangle(info.dli_sname);
      start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
    if (name.size() > 255) name.resize(255);
    platform::DebugOutput(Cut(FormatText("%3i%60s%6s0x%08X\n", count - i - 1, name.c_str(), "",
                                         static_cast<unsigned>(start & 0xFFFFFFFFu))));
  }
}

int RegisterTrackCategory(int id, std::string_view name) {
  std::lock_guard lock(SettingsMutex());
  for (const auto& [known_id, category] : Categories()) {
    if (known_id == id) return 0;
    if (category.name == name) return known_id;
  }
  if (id == 0) return 0;
  Categories()[id] = Category{std::string(name), false};
  return id;
}

void SetTrackCategoryEnabled(int id, bool enabled) {
  std::lock_guard lock(SettingsMutex());
  Categories()[id].enabled = enabled;
}

bool TrackJob(const char* job, int category, int line, const char* source_file) {
  std::string name;
  if (!CategoryState(category, &name)) return false;
  if (job == nullptr) return true;
  std::lock_guard lock(LogLock());  // keeps concurrent job lines whole
  File file = OpenInLogFolder("is_track.txt", platform::OwnFileWrite::kAppend);
  if (file) {
    std::fprintf(file.get(), "[%s] JOB: %s, ID:%s, L:%d, F:%s\n", GetTimeStamp().c_str(), job,
                 name.c_str(), line, source_file ? source_file : "");
  }
  return true;
}

int TrackError(int category, int line, const char* source_file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = VTrackError(false, category, line, source_file, format, args);
  va_end(args);
  return result;
}

int TrackErrorAndDebug(int category, int line, const char* source_file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = VTrackError(true, category, line, source_file, format, args);
  va_end(args);
  return result;
}

int TrackImage(const unsigned char* pixels, int width, int height, const char* dump_name,
               int category, int line, const char* source_file) {
  if (!TrackJob(dump_name ? dump_name : "", category, line, source_file)) return -791;
  const std::string name = FormatText("%s_%05lld.bmp", dump_name ? dump_name : "",
                                      static_cast<long long>(GetElapsedMilliseconds()));
  const platform::OwnedOpen folder = OpenLogFolder();
  // A refused folder is no descriptor: WriteBmp's own checks come first,
  // then its open fails (-2) as in a folder that cannot be made.
  const int at = folder.ok() ? folder.descriptor.get() : kNoFolder;
  return WriteBmpAt(at, pixels, width, height, name.c_str());
}

int WriteBmp(const unsigned char* pixels, int width, int height, const char* path) {
  return WriteBmpAt(AT_FDCWD, pixels, width, height, path);
}

namespace {

// WriteBmp of the file `name` in the folder `at`.
int WriteBmpAt(int at, const unsigned char* pixels, int width, int height, const char* name) {
  std::lock_guard lock(LogLock());
  const size_t size = scanner_api::GrayBmpSize(width, height);
  if (pixels == nullptr || size == 0) return -1;
  std::vector<uint8_t> bmp;
  try {
    bmp = scanner_api::EncodeGrayBmp(
        std::span<const uint8_t>(pixels, static_cast<size_t>(width) * static_cast<size_t>(height)),
        width, height, scanner_api::GrayBmpLayout::kWsqDecode);
  } catch (const std::bad_alloc&) {
    return -5;  // the pixel memory cannot be had
  }
  if (bmp.size() != size) return -5;
  if (name == nullptr) return -2;
  File file = OpenFile(at, name, platform::OwnFileWrite::kReplace);
  if (!file) return -2;
  constexpr size_t kFileHeader = 14;
  const size_t info_and_palette = scanner_api::kGrayBmpHeaderSize - kFileHeader;
  if (std::fwrite(bmp.data(), 1, kFileHeader, file.get()) != kFileHeader) return -3;
  if (std::fwrite(bmp.data() + kFileHeader, 1, info_and_palette, file.get()) != info_and_palette) {
    return -4;
  }
  const size_t rows = bmp.size() - scanner_api::kGrayBmpHeaderSize;
  if (std::fwrite(bmp.data() + scanner_api::kGrayBmpHeaderSize, 1, rows, file.get()) != rows) {
    return -6;
  }
  if (std::fclose(file.release()) != 0) return -6;
  return 0;
}

}  // namespace
}  // namespace diag
