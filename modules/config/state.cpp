#include "config/state.h"

namespace quillet {

QuilletState& state() {
  static QuilletState s;
  return s;
}

}  // namespace quillet
