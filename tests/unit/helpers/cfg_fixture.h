#pragma once
// A configuration file in a scratch folder, parsed, made the top
// configuration file, with a parameter record and module records for the
// section loaders.
#include <memory>
#include <string>

#include "args/args.h"
#include "config/load_ctx.h"
#include "config/paths.h"
#include "config/state.h"
#include "helpers/host_python.h"
#include "platform/ventry.h"
#include "support/files.h"
#include "support/ini.h"

namespace testing_host {

struct CfgFixture {
  std::string dir = make_temp_dir();
  std::string cfgfile = dir + "/config.ini";
  support::IniDocument conf;
  args::Args args;
  // What the section loaders read and fill.
  mutable quillet::StateRecords rec;

  explicit CfgFixture(const std::string& text) {
    ventry::LogMgr::setLevel(ventry::Level::Debug);
    support::write_file(cfgfile, support::to_bytes(text));
    quillet::SetTopCfgFile(cfgfile);
    conf.read_string(text);
    args.tLdCallPara = std::make_shared<args::LdCallParaClass>();
  }
  // The context of a load of this file.
  quillet::LoadCtx ctx() const { return quillet::MakeLoadCtx(cfgfile, conf, rec); }
  // A file of `size` bytes (byte i is i & 0xFF) below the folder; its absolute path.
  std::string file(const std::string& name, size_t size) const {
    support::Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i);
    support::write_file(dir + "/" + name, b);
    return dir + "/" + name;
  }
};

}  // namespace testing_host
