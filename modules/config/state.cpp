#include "config/state.h"

namespace quillet {

QuilletState& state() {
  static QuilletState s;
  return s;
}

std::shared_ptr<ventry::Channel> channel() { return ventry::LogMgr().ModLog(ModName); }

}  // namespace quillet
