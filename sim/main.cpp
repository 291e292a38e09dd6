// boardsim: opens a pseudo-terminal, prints the path of the host's end on
// the first line of standard output (the assist port's on the second, when
// one is asked for), and answers as the chip until stopped, or with
// --end-with-stdin until the process that started it has ended.
#include <filesystem>
#include <iostream>
#include <optional>

#include "sim/device.h"
#include "support/errors.h"

int main(int argc, char** argv) {
  std::optional<sim::Options> opts;
  try {
    opts = sim::parse_options(argc, argv);
    if (opts->help) {
      std::cout << sim::usage() << std::endl;
      return 0;
    }
    sim::Device dev(*opts);
    std::cout << dev.link().slave_path() << std::endl;
    if (!dev.assist_path().empty()) std::cout << dev.assist_path() << std::endl;
    dev.run();
  } catch (const sim::HostGone&) {
    // The device is closed by now; its folder goes when it was handed over.
    std::error_code ec;
    if (opts->remove_dir) std::filesystem::remove_all(opts->dir, ec);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "boardsim: " << e.what() << std::endl;
    return 2;
  }
}
