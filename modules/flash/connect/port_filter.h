#pragma once
// The host's port listing and the port filters: embedded-USB ports (the
// chip's own virtual serial ports), external ports, and ports whose
// hardware id holds an entry of an explicit list.
#include <cstdint>
#include <string>
#include <vector>

#include "args/args.h"
#include "args/trans_para.h"
#include "platform/port_list.h"
#include "support/host_containers.h"

namespace torvane {

using args::Args;
using args::USBHwidClass;

class ComFilterInfoClass {
 public:
  int64_t filter_embedusb = 0;
  int64_t filter_externcom = 0;
  support::RecordList<USBHwidClass> embedusb_hwid_list;
  std::vector<std::string> filter_explicitcom_list;

  void reset() { *this = ComFilterInfoClass(); }
  const support::RecordList<USBHwidClass>& GetEmbUsbHwidList() const { return embedusb_hwid_list; }
  const std::vector<std::string>& GetFilterExplictComList() const { return filter_explicitcom_list; }
  int64_t GetComFilterFlags() const;
};

// The ports present when the module started: enumerated once, by the
// module's start-up, and never again.
const std::vector<platform::PortEntry>& StartPortList();

// The listing of `ports`: each opened and closed at once, or reported busy
// when it cannot be opened (a port a line holds is opened by no one else).
void ListComPorts(const std::vector<platform::PortEntry>& ports);
// The listing of the start-up ports.
void list_com();
int64_t FindCom(const Args& args);
int64_t IsEmbedCom(const std::string& hwid);
int64_t IsExternCom(const std::string& hwid);
int64_t IsExplicitCom(const std::string& hwid, const std::vector<std::string>& filter_explicitcom_list);
int64_t GetComFilterFlags(const args::Configuration& args);
const std::vector<std::string>& GetComFilterExpltList(const Args& args);
int64_t CheckComFiltered(const std::string& hwid, int64_t filter_flags,
                         const std::vector<std::string>& filter_explicitcom_list);
int64_t CheckEmbHwidListFiltered(const std::string& hwid, const support::RecordList<USBHwidClass>& HwidList);
// `info` is a ComFilterInfoClass or the configuration's TransSubAParaClass:
// only its two list getters are used.
template <class FilterInfo>
int64_t ChkComCustFiltered(const std::string& hwid, int64_t filter_flags, const FilterInfo& info);

int64_t ChkComCustFilteredLists(const std::string& hwid, int64_t filter_flags,
                                const std::vector<std::string>& explicit_list,
                                const support::RecordList<USBHwidClass>& hwid_list);

template <class FilterInfo>
int64_t ChkComCustFiltered(const std::string& hwid, int64_t filter_flags, const FilterInfo& info) {
  return ChkComCustFilteredLists(hwid, filter_flags, info.GetFilterExplictComList(), info.GetEmbUsbHwidList());
}

}  // namespace torvane
