#pragma once
// A tool folder of the test process's own: what a load writes beside the
// modules (the configuration's digest) lands there, not in the build's
// tool folder, which stays as built.
#include <gtest/gtest.h>

#include <string>

namespace testing_host {

// Made when the tests start: a scratch folder holding the build tool
// folder's product-manager file, made the process's tool folder.
class ScratchToolFolder : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace testing_host
