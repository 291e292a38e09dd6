#pragma once
// The load of a configuration file: a parameter record and the module
// records, made from the file and the request; and the pre-load of the
// storage constants.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "args/args.h"
#include "config/record_names.h"
#include "config/state.h"

namespace quillet {

// What one load made, never changed after it: the request's record with
// every loaded value on it (a new tTransPara among them), and the module
// records read from the sections, begun from the committed ones.
struct LoadedConfig {
  std::shared_ptr<const Args> args;
  std::shared_ptr<const StateRecords> records;
};
// The load's code, with what it made as the load left it (also when it
// failed: the host's record is answered from it).
struct LoadResult {
  int64_t code = 0;
  LoadedConfig loaded;
};

// Checks, parses and digests `path` (the default file when none), gates the
// log and reads every section; the request's record is copied, not changed
// (the load-step record it shares takes the step), and nothing is committed:
// the caller installs what it accepts.
LoadResult Load(const std::optional<std::string>& path, const Args& request);

// The host's loads on its own record (args.cfgfile the file), committing the
// records the load made whatever its outcome. LoadPara leaves the record as
// the sections left it; LoadParaToArgs puts every loaded value on it.
int64_t LoadPara(Args& args);
int64_t LoadParaToArgs(Args& args);
// The three storage constants of section "storage_cfg" onto args and into
// the shared flash windows. 0 or FileNotExistErr.
int64_t PreLoadConstPara(Args& args);

}  // namespace quillet
