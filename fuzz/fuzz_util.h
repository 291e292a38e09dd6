#pragma once
// What the fuzz targets share: a scratch folder per process, the input
// written to a file there, and quiet logging.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/ventry.h"

namespace fuzz {

inline const std::string& scratch() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path() / ("flashfuzz." + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    ventry::LogMgr::setLevel(ventry::Level::Critical);
    return d;
  }();
  return dir;
}

inline std::string write_input(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = scratch() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace fuzz
