/*
 * Builds the context that the section readers of a load share, and resolves configured paths
 * against its folder. A refused path does not stop the reader; it leaves a code that load_sections
 * checks after the step.
 */
#include "config/load_ctx.h"

#include "args/record_log.h"
#include "common/tessary.h"
#include "config/paths.h"
#include "support/errors.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace quillet {

std::string LoadCtx::AbsFile(const std::string& f) const { return ResolveImagePath(dir, f); }

bool LoadCtx::PathOk(const std::string& section, const std::string& key, const std::string& f) const {
  if (f.find('\0') == std::string::npos) return true;
  ch->logError(support::py::fmt("invalid config, [%s]%s holds a NUL byte", section, key));
  // Never set back to 0 here, so a later good path cannot hide an earlier refusal.
  refused = tessary::ParameterError;
  return false;
}

std::string LoadCtx::ImagePath(const std::string& section, const std::string& key, const std::string& f) const {
  return PathOk(section, key, f) ? AbsFile(f) : std::string();
}

// conf and rec are kept as references, so both must outlive the returned context.
LoadCtx MakeLoadCtx(const std::string& cfgfile, const support::IniDocument& conf, StateRecords& rec) {
  return LoadCtx{cfgfile, support::pypath::dirname(cfgfile), conf, rec, args::channel()};
}

LoadCtx LoadCtxAtTop(const support::IniDocument& conf, StateRecords& rec) {
  auto top = GetTopCfgFile();
  if (!top) throw support::RuntimeError("no top configuration file set");
  return MakeLoadCtx(*top, conf, rec);
}

}  // namespace quillet
