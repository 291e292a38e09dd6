#pragma once
// The secure-control decision tree, shared by the check after a fresh agent
// download (which logs its answers) and the wrap calls (which write them into
// the host's wrap-call record). A report tells how one run answers.
#include <cstdint>
#include <optional>
#include <string>

#include "common/tessary.h"
#include "flash/secure/secure_gate.h"

namespace torvane::secctl {

class Report {
 public:
  virtual ~Report() = default;
  // A refused run: the failure text, the port closed first when `close`;
  // `error_level` only matters to a report that logs.
  virtual void Fail(const std::string& text, bool close, bool error_level = true) = 0;
  // The chip is none of the variants under secure control.
  virtual void OutsideList() = 0;
  // Security flag 0 and no external secure header: nothing to verify.
  virtual void NothingToVerify(const std::string& summary) = 0;
  virtual void Step(const std::string& step_info_str) = 0;
  virtual void Success() = 0;
  // Tags that begin the key-choice lines.
  virtual std::string KeyTag() const = 0;
  virtual std::string LenTag() const = 0;
};

// How a run answers: the images verified for the chip in front of it, no
// check needed for that chip (never kept beyond the command), or refused.
// A refusal never answers 0: without a code of its own (a default one, or
// one refused with 0) it answers UnknownExceptError.
struct Verdict {
  enum Kind { Verified, NotNeeded, Refused };
  Kind kind = Refused;
  int64_t code = 0;
  static Verdict Refuse(int64_t c) { return {Refused, c}; }
  int64_t Code() const {
    if (kind != Refused) return 0;
    return code != 0 ? code : tessary::UnknownExceptError;
  }
};

// What the identity steps found out.
struct ChipFacts {
  int64_t is224 = 0;
  std::string summary;  // chipinfo_romv_sup_str
};

// The chip's identity, its ROM-version support and its security feedback.
// A value when the run ended there; none to go on.
std::optional<Verdict> CatchChipAndFeedback(SecureGate& op, const args::Configuration& args, Report& rep,
                                            ChipFacts& facts);

// The rest of the tree: skip test, ROM-version parameter, header flag, key
// choice and the image checks.
Verdict VerifyByPolicy(SecureGate& op, const Configuration& args, Report& rep, const ChipFacts& facts);

// The whole tree.
inline Verdict RunTree(SecureGate& op, const Configuration& args, Report& rep) {
  ChipFacts facts;
  if (auto end = CatchChipAndFeedback(op, args, rep, facts)) return *end;
  return VerifyByPolicy(op, args, rep, facts);
}

// The answers of a wrap call: response and step texts in the host's record.
class WrapReport : public Report {
 public:
  // `name` begins the log line of a chip outside secure control.
  WrapReport(SecureGate& op, const Args& args, std::string name) : op_(op), args_(args), name_(std::move(name)) {}
  void Fail(const std::string& text, bool close, bool) override;
  void OutsideList() override;
  void NothingToVerify(const std::string& summary) override;
  void Step(const std::string& step_info_str) override;
  void Success() override;
  std::string KeyTag() const override { return "PreProgSecCtlVerify "; }
  std::string LenTag() const override { return ""; }

 private:
  SecureGate& op_;
  const Args& args_;
  std::string name_;
};

}  // namespace torvane::secctl
