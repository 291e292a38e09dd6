#pragma once
// What the fuzz targets share: a scratch folder per process (in memory when
// /dev/shm is there), inputs handed to path readers through in-memory files,
// and quiet logging.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/ventry.h"

namespace fuzz {

inline const std::string& scratch() {
  // Never destroyed: the exit handler that removes the folder still needs it.
  static const std::string& dir = *[] {
    namespace fs = std::filesystem;
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // Folders of earlier runs that ended without cleaning up (a crash).
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base, ec)) {
      const std::string name = e.path().filename();
      if (name.rfind("flashfuzz.", 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + 10, nullptr, 10);
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
    }
    auto* d = new std::string(base / ("flashfuzz." + std::to_string(getpid())));
    fs::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    ventry::LogMgr::setLevel(ventry::Level::Critical);
    return d;
  }();
  return dir;
}

// Makes `path` (a link to an in-memory file made on first use) read as the
// input: readers open it by name as they open any file, with no disk write.
inline void put_input(const std::string& path, const uint8_t* data, size_t size) {
  static std::map<std::string, int> files;
  auto it = files.find(path);
  if (it == files.end()) {
    const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), path);
    it = files.emplace(path, fd).first;
  }
  const int fd = it->second;
  if (ftruncate(fd, 0) != 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

// The input as the file `name` of the scratch folder; returns its path.
inline std::string write_input(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = scratch() + "/" + name;
  put_input(path, data, size);
  return path;
}

}  // namespace fuzz
