#pragma once
// The record of one wrapped call from the host: the command word, the
// parameter bytes the host stored and the answer bytes.
#include <string>
#include <vector>

#include "support/bytes.h"

namespace quillet {

class WrapCallCtxClass {
 public:
  std::string CmdStr;
  support::Bytes CallParaBytes;
  support::Bytes CallRspBytes;
  std::vector<std::string> CallStepInfoRecList;

  void SetCallParaBytes(support::Bytes b) { CallParaBytes = std::move(b); }
  const support::Bytes& GetCallParaBytes() const { return CallParaBytes; }
  // A copy of `data` replaces the previous response.
  void SetCallRspBytes(support::Bytes data) { CallRspBytes = std::move(data); }
  void RecToStepInfoList(std::string text) { CallStepInfoRecList.push_back(std::move(text)); }
};

}  // namespace quillet
