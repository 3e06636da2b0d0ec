// An outside module loaded at run time by file name (dlopen), unloaded when
// the object goes away.
//
// Thread-safety: one owner; Symbol may be called from any thread while the
// library stays loaded.
#pragma once

#include <string>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads `path` (a file name is searched the dlopen way; give a path with a
  // slash to load exactly that file). False, with Error() set, on failure.
  [[nodiscard]] bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

  // Address of an exported symbol, or nullptr.
  void* Symbol(const char* name) const;

  // Typed convenience: library.Function<int (*)(int)>("Name").
  template <typename Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform
