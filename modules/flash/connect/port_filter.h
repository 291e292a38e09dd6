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

namespace torvane {

using args::Args;
using args::Configuration;
using args::Request;
using args::USBHwidClass;

// The ports present when the module started: enumerated once, by the
// module's start-up, and never again.
const std::vector<platform::PortEntry>& StartPortList();

// The listing of `ports`: each opened and closed at once, or reported busy
// when it cannot be opened (a port a line holds is opened by no one else).
void ListComPorts(const std::vector<platform::PortEntry>& ports);
// The listing of the start-up ports.
void list_com();
int64_t FindCom(const Request& args);
int64_t IsEmbedCom(const std::string& hwid);
int64_t IsExternCom(const std::string& hwid);
int64_t IsExplicitCom(const std::string& hwid, const std::vector<std::string>& filter_explicitcom_list);
// The filter flags of the two switches and the explicit list.
int64_t ComFilterFlags(int64_t filter_embedusb, int64_t filter_externcom,
                       const std::vector<std::string>& filter_explicitcom_list);
int64_t GetComFilterFlags(const args::Configuration& args);
const std::vector<std::string>& GetComFilterExpltList(const args::Configuration& args);
int64_t CheckComFiltered(const std::string& hwid, int64_t filter_flags,
                         const std::vector<std::string>& filter_explicitcom_list);
int64_t CheckEmbHwidListFiltered(const std::string& hwid, const std::vector<USBHwidClass>& HwidList);
int64_t ChkComCustFilteredLists(const std::string& hwid, int64_t filter_flags,
                                const std::vector<std::string>& explicit_list,
                                const std::vector<USBHwidClass>& hwid_list);

}  // namespace torvane
