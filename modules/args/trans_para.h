#pragma once
// The transfer-parameter object of a line's parameter record: configuration
// that other modules read through getters rather than plain fields. Plain
// value records: copying one copies its sub-records and shares the product
// frames and the listed records, which are never changed once made.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args/asso_fields.h"
#include "args/shared_records.h"
#include "support/member_list.h"
#include "support/same_value.h"

namespace halvery {
class HalveryClass;
}

namespace args {

// USB vendor and product id of the chip's embedded USB port, as the port
// listing shows them after "VID:PID=".
inline constexpr const char* EmbedUsbDefVid = "3F05";
inline constexpr const char* EmbedUsbDefPid = "0305";

// One USB hardware id of the embedded-USB port filter.
class USBHwidClass {
 public:
  USBHwidClass(std::string vid_str, std::string pid_str) : usb_vid(std::move(vid_str)), usb_pid(std::move(pid_str)) {}
  std::string usb_vid;
  std::string usb_pid;

  // usb_vid as a hexadecimal number; 0xFFFFFFFF (with an error line) when it is none.
  int64_t GetVIDInt() const;
};

constexpr auto RecordMembers(const USBHwidClass*) {
  using C = USBHwidClass;
  return support::Members{RECORD_MEMBER(C, usb_vid), RECORD_MEMBER(C, usb_pid)};
}
static_assert(support::ListsEveryMember<USBHwidClass>());

// The load error recorded: a forced flexible image whose file is missing.
class FlxFLNotExistErrInfo {
 public:
  int64_t err_val = 0;
  std::string err_filename;
  std::string err_filepath;
  std::string err_stepinfo;

  void reset() { *this = FlxFLNotExistErrInfo(); }
  int64_t GetErrVal() const { return err_val; }
};

constexpr auto RecordMembers(const FlxFLNotExistErrInfo*) {
  using C = FlxFLNotExistErrInfo;
  return support::Members{RECORD_MEMBER(C, err_val), RECORD_MEMBER(C, err_filename), RECORD_MEMBER(C, err_filepath), RECORD_MEMBER(C, err_stepinfo)};
}
static_assert(support::ListsEveryMember<FlxFLNotExistErrInfo>());

// A product frame a record holds: Halvery's record, never changed once made,
// so the records holding it share it and a copy of the holder is a copy of
// the frame; a new frame is put in whole. None: no frame.
using Frame = std::shared_ptr<const halvery::HalveryClass>;

// The product frame `f`; the host's AttributeError with `missing` when it is
// none.
const halvery::HalveryClass& HeldFrame(const Frame& f, const std::string& missing);

// Associated parameters. The two product frames are Halvery's records: this
// record only holds them. They are made and read where the product layer is
// known (product/asso_frames.h); a record made here holds none.
class TrAssoParaClass {
 public:
  Frame tHalvery;
  Frame tXPKPRFrm;
  // The tool frame's switch for the agent's BREQI secure-download verify, as
  // it was when the frames were put in: the plain value the download reads.
  int64_t breqi_asdv_en = 0;
  // What a load copies from the section records: described in
  // args/asso_fields.h.
  ASSO_EACH_FIELD(ASSO_DECLARE_MEMBER)

  // Every field but sec_dld_blimg_develop_upg_en back to its initial value;
  // the frames are dropped (product/asso_frames.h puts new ones in).
  void reset();

  // The frames; the host's AttributeError when it set one to None.
  const halvery::HalveryClass& GetHalvery() const;
  const halvery::HalveryClass& GetXPKPRFrm() const;
  // One reader per listed field that has one (GetSelProdSupport, ...).
  ASSO_EACH_FIELD(ASSO_DECLARE_GETTER)

  int64_t GetPrSelStorOvwrSup() const;
  int64_t ChkStorFrIniCfgSuc() const;
  int64_t ChkStorFrPrCfgSuc() const;
  // The stored record, or nullptr for an empty or unknown type name.
  std::shared_ptr<const args::StorResClass> GetExtStorByType(const std::string& stor_type_str) const;
  // The tool frame's switch, never the package frame's.
  int64_t GetBREQIAsdvSup() const { return breqi_asdv_en; }
};

// The switch is read by the host through GetBREQIAsdvSup only.
constexpr auto RecordMembers(const TrAssoParaClass*) {
  using C = TrAssoParaClass;
  return support::Members{RECORD_MEMBER(C, tHalvery), RECORD_MEMBER(C, tXPKPRFrm),
                          RECORD_MEMBER(C, breqi_asdv_en, support::unbound), ASSO_EACH_FIELD(ASSO_LIST_MEMBER)};
}
static_assert(support::ListsEveryMember<TrAssoParaClass>());

// Port-filter parameters and the assist-port command.
class TransSubAParaClass {
 public:
  int64_t filter_embedusb = 0;
  int64_t filter_externcom = 0;
  SharedRecords<USBHwidClass> embedusb_hwid_list;
  std::vector<std::string> filter_explicitcom_list;
  std::string assist_second_port_cmd;

  void reset() { *this = TransSubAParaClass(); }
  const SharedRecords<USBHwidClass>& GetEmbUsbHwidList() const { return embedusb_hwid_list; }
  const std::vector<std::string>& GetFilterExplictComList() const { return filter_explicitcom_list; }
  const std::string& GetAssSndPortCmd() const { return assist_second_port_cmd; }
};

constexpr auto RecordMembers(const TransSubAParaClass*) {
  using C = TransSubAParaClass;
  return support::Members{RECORD_MEMBER(C, filter_embedusb), RECORD_MEMBER(C, filter_externcom), RECORD_MEMBER(C, embedusb_hwid_list), RECORD_MEMBER(C, filter_explicitcom_list), RECORD_MEMBER(C, assist_second_port_cmd)};
}
static_assert(support::ListsEveryMember<TransSubAParaClass>());

class TransAssoLdRslt {
 public:
  FlxFLNotExistErrInfo t_flxfile_not_exit_errinfo;

  void reset() { t_flxfile_not_exit_errinfo.reset(); }
  const FlxFLNotExistErrInfo& GetFlxFLNotExistErrInfo() const { return t_flxfile_not_exit_errinfo; }
};

constexpr auto RecordMembers(const TransAssoLdRslt*) {
  using C = TransAssoLdRslt;
  return support::Members{RECORD_MEMBER(C, t_flxfile_not_exit_errinfo)};
}
static_assert(support::ListsEveryMember<TransAssoLdRslt>());

class TransParaClass {
 public:
  std::string AutoTerminateList;
  int64_t AutoModeNotSupport = 0;
  TrAssoParaClass tAssoPara;
  TransSubAParaClass tTransSubAPara;
  TransAssoLdRslt tTransAssoLdRslt;

  // The records themselves, not copies.
  TrAssoParaClass& GetAssoPara() { return tAssoPara; }
  const TrAssoParaClass& GetAssoPara() const { return tAssoPara; }
  TransSubAParaClass& GetTrSubAPara() { return tTransSubAPara; }
  const TransSubAParaClass& GetTrSubAPara() const { return tTransSubAPara; }
  TransAssoLdRslt& GetAssoLdRslt() { return tTransAssoLdRslt; }
  const TransAssoLdRslt& GetAssoLdRslt() const { return tTransAssoLdRslt; }
};

constexpr auto RecordMembers(const TransParaClass*) {
  using C = TransParaClass;
  return support::Members{support::TakeAs::read,
                          RECORD_MEMBER(C, AutoTerminateList), RECORD_MEMBER(C, AutoModeNotSupport), RECORD_MEMBER(C, tAssoPara), RECORD_MEMBER(C, tTransSubAPara), RECORD_MEMBER(C, tTransAssoLdRslt)};
}
static_assert(support::ListsEveryMember<TransParaClass>());

}  // namespace args

// Frames compare by what they hold.
template <>
struct support::IsCopiedRecord<halvery::HalveryClass> : std::true_type {};
