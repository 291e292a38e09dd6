#pragma once
// One load's view of its configuration: the top file taken once at the
// load's start, its folder, the parsed document, the records it fills and
// the module's channel.
// Every relative path of the load resolves against that folder, whatever a
// host thread makes the top file meanwhile.
#include <cstdint>
#include <memory>
#include <string>

#include "config/state.h"
#include "platform/ventry.h"
#include "support/ini.h"

namespace quillet {

struct LoadCtx {
  std::string cfgfile;  // absolute
  std::string dir;
  const support::IniDocument& conf;
  // The load's own records (a host call's edit outside a load).
  StateRecords& rec;
  std::shared_ptr<ventry::Channel> ch;
  // ParameterError once a configured path was refused; the step that read it
  // goes on with an empty path and the load ends after it.
  mutable int64_t refused = 0;

  // `f` against the load's folder (absolute paths as written, "" stays "").
  std::string AbsFile(const std::string& f) const;
  // False, after the line and with `refused` set, for a path of [section]key
  // holding a NUL byte: the file opened would be another than the one written.
  bool PathOk(const std::string& section, const std::string& key, const std::string& f) const;
  // PathOk, then AbsFile; "" for a refused path.
  std::string ImagePath(const std::string& section, const std::string& key, const std::string& f) const;
};

LoadCtx MakeLoadCtx(const std::string& cfgfile, const support::IniDocument& conf, StateRecords& rec);
// For a host calling a section loader directly: the top file at the call;
// RuntimeError when none is set.
LoadCtx LoadCtxAtTop(const support::IniDocument& conf, StateRecords& rec);

}  // namespace quillet
