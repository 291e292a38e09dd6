#pragma once
// The offline tool commands: key files, the public key as C source, one
// image's header, and the eFuse configuration generator's two modes.
#include <cstdint>

#include "args/args.h"

namespace torvane {

void genkey(const args::Args& args);
int64_t genkeycsrc(const args::Args& args);
// Takes the image lock: it must not overlap a line preparing the same image.
int64_t genimghd(args::Args& args);
int64_t efusegen(const args::Request& args);
int64_t cfgtoxml(const args::Args& args);

}  // namespace torvane
