#include "python/common/host_calls.h"

#include "flash/dispatch/word_lock.h"

namespace flashpy {

namespace {

// What a line operation reads of a host object over the command's copy of
// the set: every member a Tessary.Args may set.
std::span<const quillet::RequestField> record_reads() {
  static const auto* reads = new std::vector<quillet::RequestField>([] {
    std::vector<quillet::RequestField> out;
    for (const quillet::ArgsField& f : quillet::ArgsFields())
      if (f.settable()) out.push_back({f.name, false});
    return out;
  }());
  return *reads;
}

}  // namespace

std::shared_ptr<args::Args> host_call_args(const flashpy::HostArgs& host, const torvane::CommandSet& set) {
  // Before the first load, a new record holding them, as a Tessary.Args would.
  auto args = set.config ? torvane::CopyOfSetArgs(set) : std::make_shared<args::Args>();
  take_fields(*args, host, torvane::CmdArgsFields());
  take_fields(*args, host, record_reads());
  return args;
}

void take_fields(args::Args& args, const flashpy::HostArgs& host, std::span<const quillet::RequestField> fields) {
  quillet::TakenFields taken;
  taken.take(HostFields(host), fields);
  taken.apply(args);
}

int64_t load_para_to_host(HostRequest& host, const HostLoad& load) {
  auto args = std::make_shared<args::Args>();
  // The loads compare the switch with 0 and 1: a number as its integer,
  // any other value as neither (absent: 0).
  if (host.has("mului_async_load_en")) args->mului_async_load_en = flashpy::host_number(host.get("mului_async_load_en"));
  torvane::GetCopyFromLdCallArgs(*args, ld_call_para(host));
  const int64_t ret = torvane::OnWordLock(torvane::tGlobalLock(), *args, [&] { return load(args); });
  if (ret == 0) answer_trans_para(*args, host);
  return ret;
}

std::optional<quillet::TakenValue> ld_call_para(const flashpy::HostArgs& host) {
  const quillet::ArgsField& member = quillet::FindArgsField("tLdCallPara");
  if (!host.has(member.name)) return std::nullopt;
  return taken_value(member, host.get(member.name));
}

void answer_trans_para(const args::Args& args, HostRequest& host) {
  if (std::optional<torvane::MemberReply> trans = torvane::LoadParaTransPara(args))
    host.answer_members(std::move(trans->record), trans->names);
}

torvane::DldInfoFields dld_info_fields(const flashpy::HostArgs& host) {
  const std::span<const quillet::RequestField> fields = torvane::GlobalDldFields();
  torvane::DldInfoFields read{ArgsFromHost(host, fields), {}};
  for (const quillet::RequestField& f : fields) {
    if (host.has(f.name)) continue;
    try {
      (void)host.get(f.name);
    } catch (...) {
      read.missing.emplace(f.name, std::current_exception());
    }
  }
  return read;
}

}  // namespace flashpy
