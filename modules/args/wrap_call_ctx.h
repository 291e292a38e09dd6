#pragma once
// The record of one wrapped call from the host: the command word, the
// parameter bytes and the answer (response bytes and step texts), with the
// typed diverse context of a "DiverseProc" request. The host creates them
// and passes them by reference; the handlers of that one call write into them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args/host_held.h"
#include "support/bytes.h"
#include "support/member_list.h"

namespace args {

// Base of the diverse contexts. Each concrete kind carries a message tag
// that belongs to the kind; the base kind has none.
class WrapCallDiverseCtxBase {
 public:
  virtual ~WrapCallDiverseCtxBase() = default;
  // The tag of this object's kind (a host-derived kind may declare its own).
  virtual std::optional<std::string> CtxMsg() const { return std::nullopt; }
  static std::optional<std::string> KindCtxMsg() { return std::nullopt; }
};

// A request for the connected chip's name.
class WrapClDvsChipInfoCtx : public WrapCallDiverseCtxBase {
 public:
  static constexpr const char* ctx_msg = "req_chipinfo";
  std::optional<std::string> CtxMsg() const override { return std::string(ctx_msg); }
  static std::optional<std::string> KindCtxMsg() { return std::string(ctx_msg); }

  std::string chip_name;
  const std::string& GetChipName() const { return chip_name; }
  void SetChipName(std::string name) { chip_name = std::move(name); }
};

// The chip's name, through the host's SetChipName where the host made the
// context.
constexpr auto RecordMembers(const WrapClDvsChipInfoCtx*) {
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(WrapClDvsChipInfoCtx, chip_name, support::through{"SetChipName", true})};
}
static_assert(support::ListsEveryMember<WrapClDvsChipInfoCtx, WrapCallDiverseCtxBase>());

// A request to verify the agent image before secure download is enabled.
class WrapClDvsPreSecDldEnVerifyCtx : public WrapCallDiverseCtxBase {
 public:
  static constexpr const char* ctx_msg = "req_pre_secdlden_verify";
  std::optional<std::string> CtxMsg() const override { return std::string(ctx_msg); }
  static std::optional<std::string> KindCtxMsg() { return std::string(ctx_msg); }
};

// A command's own copy of a diverse context: its kind, its tag as read once
// from the host's object, and its fields.
template <class K>
class CopiedDvsCtx : public K {
 public:
  CopiedDvsCtx(const K& held, std::optional<std::string> tag) : K(held), tag_(std::move(tag)) {}
  std::optional<std::string> CtxMsg() const override { return tag_; }

 private:
  std::optional<std::string> tag_;
};

inline std::shared_ptr<WrapCallDiverseCtxBase> CopyOfDvsCtx(const WrapCallDiverseCtxBase& held) {
  if (auto* chip = dynamic_cast<const WrapClDvsChipInfoCtx*>(&held))
    return std::make_shared<CopiedDvsCtx<WrapClDvsChipInfoCtx>>(*chip, held.CtxMsg());
  if (auto* ver = dynamic_cast<const WrapClDvsPreSecDldEnVerifyCtx*>(&held))
    return std::make_shared<CopiedDvsCtx<WrapClDvsPreSecDldEnVerifyCtx>>(*ver, held.CtxMsg());
  return std::make_shared<CopiedDvsCtx<WrapCallDiverseCtxBase>>(held, held.CtxMsg());
}

class WrClDivrsCtxValidator {
 public:
  // The five tests of a kind match, from what is known of the object and
  // the kind: 1 when all hold, else 0.
  static int64_t MatchFacts(bool cls_is_diverse_kind, bool obj_is_of_cls, const std::optional<std::string>& obj_msg,
                            const std::optional<std::string>& cls_msg) {
    if (!cls_is_diverse_kind || !obj_is_of_cls || !obj_msg || !cls_msg) return 0;
    return *obj_msg == *cls_msg ? 1 : 0;
  }
  // 1 when obj is a context of kind K (or derived) whose tag equals K's.
  template <class K>
  static int64_t GetObjClsMatch(const std::shared_ptr<WrapCallDiverseCtxBase>& obj) {
    const K* as_kind = dynamic_cast<const K*>(obj.get());
    return MatchFacts(true, as_kind != nullptr, as_kind ? obj->CtxMsg() : std::nullopt, K::KindCtxMsg());
  }
};

// The step texts of a wrapped call; its own type, so that the host can hold
// the very list the handlers append to.
struct StepInfoList : std::vector<std::string> {
  using std::vector<std::string>::vector;
};

class WrapCallCtxClass {
 public:
  std::string CmdStr;
  support::Bytes CallParaBytes;
  std::shared_ptr<StepInfoList> CallStepInfoRecList = std::make_shared<StepInfoList>();
  std::shared_ptr<WrapCallDiverseCtxBase> tWrapClDvsCtx;
  // The host's own object behind tWrapClDvsCtx, kept alive with it.
  HostHeld tWrapClDvsCtxHost;
  // Last: a call's answer sets it after the steps and the context.
  support::Bytes CallRspBytes;

  void SetCmdStr(std::string cmd) { CmdStr = std::move(cmd); }
  void SetCallParaBytes(support::Bytes b) { CallParaBytes = std::move(b); }
  const support::Bytes& GetCallParaBytes() const { return CallParaBytes; }
  void SetCallRspBytes(const support::Bytes& b) { CallRspBytes = b; }
  const support::Bytes& GetCallRspBytes() const { return CallRspBytes; }
  void RecToStepInfoList(std::string step_info_str) { CallStepInfoRecList->push_back(std::move(step_info_str)); }
  const std::shared_ptr<StepInfoList>& GetRecStepInfoList() const { return CallStepInfoRecList; }
  void SetWrapClDvsCtx(std::shared_ptr<WrapCallDiverseCtxBase> ctx) { tWrapClDvsCtx = std::move(ctx); }
};

// The steps a command records are added to the host's list; the host's own
// context object stays with the host's record; the response goes last,
// through the host's SetCallRspBytes where the host made the record. The
// host sees the list and the context through properties of their own.
constexpr auto RecordMembers(const WrapCallCtxClass*) {
  using W = WrapCallCtxClass;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(W, CmdStr),
                          RECORD_MEMBER(W, CallParaBytes),
                          RECORD_MEMBER(W, CallStepInfoRecList, support::appended, support::bound_apart),
                          RECORD_MEMBER(W, tWrapClDvsCtx, support::part{&CopyOfDvsCtx}, support::bound_apart),
                          RECORD_MEMBER(W, tWrapClDvsCtxHost, support::host_side, support::unbound),
                          RECORD_MEMBER(W, CallRspBytes, support::through{"SetCallRspBytes", true})};
}
static_assert(support::ListsEveryMember<WrapCallCtxClass>());

// What the wrap call reads of a host's own object in the record's place, by
// attribute.
inline constexpr const char* kWrapCallCtxFields[] = {"CmdStr", "CallParaBytes", "tWrapClDvsCtx"};

}  // namespace args
