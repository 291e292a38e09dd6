// Product selection of the package items into config.ini.
#include "common/tessary.h"
#include "config/regen.h"
#include "config/state.h"

namespace quillet {

int64_t PrSelGenProdSelCfg(Args&, IniDocument&) {
  channel()->logError("PrSelGenProdSelCfg not available");
  return tessary::ParameterError;
}

}  // namespace quillet
