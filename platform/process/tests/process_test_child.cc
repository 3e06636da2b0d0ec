// Test child. Usage:
//   process_test_child exit <code>      exits with <code> (may be negative)
//   process_test_child sleep <ms>       sleeps, then exits 0
//   process_test_child report <file>    writes its open descriptors and the
//                                       bytes it can read from stdin, exits 0
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Report(const char* file) {
  std::string text = "fds";
  // Collect first, write after: the output file would show up as an fd.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      text += " ";
      text += entry->d_name;
    }
    ::closedir(dir);
  }
  char buffer[64];
  const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
  text += "\nstdin " + std::to_string(got) + "\n";
  FILE* out = std::fopen(file, "w");
  if (out == nullptr) return 3;
  std::fputs(text.c_str(), out);
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (std::strcmp(argv[1], "sleep") == 0) {
    ::usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000u);
    return 0;
  }
  if (std::strcmp(argv[1], "report") == 0) return Report(argv[2]);
  return 2;
}
