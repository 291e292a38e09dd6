#include "helpers/tool_folder.h"

#include <filesystem>
#include <optional>

#include "helpers/host_python.h"
#include "support/files.h"

namespace testing_host {

void ScratchToolFolder::SetUp() {
  namespace fs = std::filesystem;
  dir_ = make_temp_dir();
  const fs::path built = fs::path(support::library_dir()) / "PRMgrCfg.json";
  if (fs::is_regular_file(built)) fs::copy_file(built, fs::path(dir_) / built.filename());
  // The folder of a packaged program's executable is its tool folder.
  const std::string exe = dir_ + "/host";
  support::set_packaged_exe(exe);
}

void ScratchToolFolder::TearDown() {
  support::set_packaged_exe(std::nullopt);
  std::filesystem::remove_all(dir_);
}

}  // namespace testing_host
