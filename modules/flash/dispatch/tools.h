#pragma once
// The offline tool commands: key files, the public key as C source, one
// image's header, and the eFuse configuration generator's two modes.
#include <cstdint>

#include "args/args.h"

namespace torvane {

void genkey(const quillet::Args& args);
int64_t genkeycsrc(const quillet::Args& args);
// Takes the image lock: it must not overlap a line preparing the same image.
int64_t genimghd(quillet::Args& args);
int64_t efusegen(const quillet::Args& args);
int64_t cfgtoxml(const quillet::Args& args);

}  // namespace torvane
