#pragma once
// Runs Debian's host interpreter as the reference for the host's rules.
#include <string>
#include <vector>

namespace testing_host {

// Runs `script` with the interpreter and returns what it printed, one entry per line.
std::vector<std::string> run_python_lines(const std::string& script);
// A scratch folder under the build tree, new for each call.
std::string make_temp_dir();

}  // namespace testing_host
