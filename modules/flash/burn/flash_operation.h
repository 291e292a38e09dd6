#pragma once
// FlashOperation: one production line: its session, and the one runner
// that builds, for each call, the part an operation belongs to (the
// connector, the secure gate, the agent commands or the burner) over the
// session and the set of the running command. The concrete line class
// derives from it.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "args/args.h"
#include "flash/burn/burner.h"

namespace torvane {

// The class a member function belongs to.
template <class Op>
struct PartOf;
template <class C, class R, class... P>
struct PartOf<R (C::*)(P...)> {
  using type = C;
};
template <class C, class R, class... P>
struct PartOf<R (C::*)(P...) const> {
  using type = C;
};

class FlashOperation : public LineSession {
 public:
  using LineSession::LineSession;

  // `op` (a member of LineConnector, SecureGate, AgentCommands or Burner)
  // on a part built for this call over the line and the running command's
  // set.
  template <class Op, class... A>
  decltype(auto) Run(Op op, A&&... a) {
    typename PartOf<Op>::type part(*this, Set());
    return std::invoke(op, part, std::forward<A>(a)...);
  }
};

// The operation `M` as a function of the line, for the dispatcher's tables.
template <auto M>
int64_t LineOp(FlashOperation& line, args::Args& args) {
  return line.Run(M, args);
}

}  // namespace torvane
