#include "flash/dispatch/host_reads.h"

#include <stdexcept>
#include <string>

namespace torvane {

namespace {

using quillet::RequestField;

// Required fields are those the function reads on every path; a field read
// only on some paths (one key file of two, a record tested for presence)
// is optional and keeps its default when missing.
constexpr RequestField kFindCom[] = {{"port", true}};
// A missing filter field counts as off.
constexpr RequestField kComFilterFlags[] = {
    {"filter_embedusb", false}, {"filter_externcom", false}, {"filter_explicitcom_list", false}};
// A missing record fails inside the query's own guard.
constexpr RequestField kDLDInfo[] = {{"tdldinfo", false}, {"apndresimg_loadskip_set", false}};
constexpr RequestField kTermMdSup[] = {{"tTransPara", false}};
constexpr RequestField kOptStorSup[] = {{"opt_storage_list", false}};
constexpr RequestField kGenKey[] = {{"use_key_union", true}, {"curve_type", true},    {"pemfiletype_str", true},
                                   {"gkeyfile", false},     {"gprivkeyfile", false}, {"gpubkeyfile", false}};
constexpr RequestField kGenKeyCSrc[] = {{"curve_type", true}, {"input", true},    {"output", true},
                                       {"use_key_union", true}, {"keyfile", false}, {"pubkeyfile", false}};
constexpr RequestField kGenImgHd[] = {{"imgtype", true}};
constexpr const char* kGenImgHdWrites[] = {"imgid"};
constexpr RequestField kEfuseGen[] = {{"xsdfile", true}, {"xmlfile", true}, {"outfile", true}};
constexpr RequestField kCfgToXml[] = {{"xsdfile", true},
                                      {"xmlfile", true},
                                      {"outfile", false},
                                      {"curve_type", false},
                                      {"extern_sec_head_used", false},
                                      {"secure_pubkey_policy", false}};
// The key functions of the key module; a file read on one path only is optional.
constexpr RequestField kCurve[] = {{"curve_type", true}};
constexpr RequestField kCurvePem[] = {{"curve_type", true}, {"pemfiletype_str", true}};
constexpr RequestField kKeyUnion[] = {{"use_key_union", true}};
constexpr RequestField kCurveUnion[] = {{"curve_type", true}, {"use_key_union", true}};
// `input` is tested for before it is read.
constexpr RequestField kKeyCSrc[] = {{"curve_type", true}, {"input", false},   {"use_key_union", true},
                                     {"keyfile", false},   {"pubkeyfile", false}, {"output", true}};
constexpr RequestField kECCInit[] = {{"use_key_union", true},  {"curve_type", true},     {"pemfiletype_str", false},
                                     {"keyfile", false},       {"keyfilebl", false},     {"privkeyfile", false},
                                     {"pubkeyfile", false},    {"privkeyfilebl", false}, {"pubkeyfilebl", false}};
// The host's own cfgfile is not read, but one of another kind is refused.
constexpr RequestField kPreLoad[] = {{"cfgfile", false}};
// A missing `tTransPara` is answered with ParameterError.
constexpr RequestField kRunTmCtl[] = {{"tTransPara", false}};

struct Entry {
  std::string_view function;
  HostReads fields;
};

const Entry kEntries[] = {
    {"FindCom", {kFindCom, {}}},
    {"GetComFilterFlags", {kComFilterFlags, {}}},
    {"GetDLDInfo", {kDLDInfo, {}}},
    {"ChkTermMdSupFrCmdArg", {kTermMdSup, {}}},
    {"GetOptStorSup", {kOptStorSup, {}}},
    {"genkey", {kGenKey, {}}},
    {"genkeycsrc", {kGenKeyCSrc, {}}},
    {"genimghd", {kGenImgHd, kGenImgHdWrites}},
    {"efusegen", {kEfuseGen, {}}},
    {"cfgtoxml", {kCfgToXml, {}}},
    {"GenKeyUnionGeneral", {kCurve, {}}},
    {"GenKeyPairGeneral", {kCurvePem, {}}},
    {"GetPubkey", {kKeyUnion, {}}},
    {"GetPubkeyGeneral", {kCurveUnion, {}}},
    {"GenKeyCSrcFile", {kKeyCSrc, {}}},
    {"ECCInitUnionGeneral", {kCurvePem, {}}},
    {"ECCInitPairGeneral", {kCurve, {}}},
    {"ECCInit", {kECCInit, {}}},
    {"GetPrRunTmCtlPara", {kRunTmCtl, {}}},
    {"PreLoadConstPara", {kPreLoad, {}}},
};

}  // namespace

const HostReads& HostRecordFields(std::string_view function) {
  for (const Entry& e : kEntries)
    if (e.function == function) return e.fields;
  throw std::logic_error("no host record fields for " + std::string(function));
}

}  // namespace torvane
