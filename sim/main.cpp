// boardsim: opens a pseudo-terminal, prints the path of the host's end on
// the first line of standard output (the assist port's on the second, when
// one is asked for), and answers as the chip until stopped.
#include <iostream>

#include "sim/device.h"
#include "support/errors.h"

int main(int argc, char** argv) {
  try {
    sim::Device dev(sim::parse_options(argc, argv));
    std::cout << dev.link().slave_path() << std::endl;
    if (!dev.assist_path().empty()) std::cout << dev.assist_path() << std::endl;
    dev.run();
  } catch (const std::exception& e) {
    std::cerr << "boardsim: " << e.what() << std::endl;
    return 2;
  }
}
