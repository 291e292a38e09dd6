#pragma once
// Loading the top configuration file and handing it over to a line's
// parameter record, and the pre-load of the storage constants.
#include <cstdint>

#include "args/args.h"
#include "config/record_names.h"

namespace quillet {

// Chooses, checks, parses and digests the top configuration file, gates the
// log and records the parse and its difference from the previous one on
// args. 0 or a result code.
int64_t LoadPara(Args& args);
// LoadPara, then every loaded value onto args with a new tTransPara, the
// flash constants updated and the record dumped. 0 or LoadPara's code.
int64_t LoadParaToArgs(Args& args);
// The three storage constants of section "storage_cfg" onto args and into
// the shared flash windows. 0 or FileNotExistErr.
int64_t PreLoadConstPara(Args& args);

}  // namespace quillet
