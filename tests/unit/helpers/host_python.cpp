/*
 * Runs a Python script in a child process and returns its output by line. The script goes into a
 * new scratch folder, which stays after the run.
 */
#include "helpers/host_python.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/files.h"
#include "support/pytext.h"

namespace testing_host {

std::vector<std::string> run_python_lines(const std::string& script) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/probe.py";
  support::write_file(path, support::to_bytes(script));
  std::string cmd = std::string(HOST_PYTHON) + " " + path;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + cmd);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (rc != 0) throw std::runtime_error("reference script failed: " + cmd);
  auto lines = support::py::split(out, "\n");
  // Output that ends in a newline splits into an extra empty entry: "a\n" gives "a" and "".
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string make_temp_dir() {
  // The mkdir may fail because the folder is there already; a real failure shows in mkdtemp.
  std::string tmpl = std::string(FLASH_BINARY_DIR) + "/tmp";
  ::mkdir(tmpl.c_str(), 0755);
  tmpl += "/t.XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace testing_host
