#pragma once
// The section loaders that the configuration load runs after the fixed
// sections: storage layout, flexible images with their chip-id choice lists,
// appended resident images, package flexible images, the package section with
// the packer's command line and the product sub-selection. Each fills the
// load's records (its context's, or the ones passed) and returns 0 or a
// result code.
#include <cstdint>
#include <string>

#include "common/sallow.h"
#include "args/args.h"
#include "args/section_records.h"
#include "config/load_ctx.h"
#include "config/state.h"
#include "support/ini.h"
#include "config/record_names.h"

namespace quillet {

using support::IniDocument;

// Storage layout from section "storage_cfg"; 0 or UnknownExtStorError.
int64_t LoadStorFrIniCfg(const Request& args, const LoadCtx& ctx);
// One "NAME:..,BASE_LNA:..,BASE_SIZE:.." item into tStorage; 0 or ParameterError.
int64_t ParseIniExtStorItem(const std::string& ext_stor_item_str, args::StorResClass& tStorage);
// Resets storage_cfg and fills it from the section or the selected product.
int64_t LoadStorCfg(Args& args, const LoadCtx& ctx);
// Storage layout from the selected product of the two frames on args.
int64_t LoadStorFrPrCfg(Args& args, const LoadCtx& ctx);
// The flash keys of "storage_cfg" read as hexadecimal ("cp_flash_size" only
// when `cp_size_read`): ParameterError, after the line, for a number the
// 32-bit mask would change; 0 otherwise.
int64_t ChkFlashKeysFit(const IniDocument& conf, bool cp_size_read);
// The AP and CP flash windows before they are published: a size or base of
// 0, a window past the 32-bit address space, or CP flash (when present)
// meeting AP flash is ParameterError after the line; 0 otherwise.
int64_t ChkFlashWindows(int64_t ap_base, int64_t ap_size, int64_t cp_base, int64_t cp_size, bool cp_present);

// 0 when the file holds every "pos:bytes" item of the ";"-separated sequence;
// FileCheckErr or ParameterError otherwise.
int64_t CompSeqFlxChocFile(const Request& args, const std::string& chocfilepath, const std::string& compseq_full_content,
                           int64_t compseq_forced);
// The chip-id choice list of a flexible image, in the two modes.
int64_t LoadFlxChocByOrderedIndex(const Request& args, const LoadCtx& ctx, TFleximg& fleximg);
int64_t LoadFlxChocByCompareSeq(const Request& args, const LoadCtx& ctx, TFleximg& fleximg);
// Presence of a forced choice image's files; 0 or FileNotExistErr.
int64_t ChkRaiseFlxChocPath(const Request& args, StateRecords& rec, TFleximg& fleximg);

// The flexible image sections "flexfile0" to "flexfile19" into flexflist.
int64_t LoadFlex(const Request& args, const LoadCtx& ctx);
int64_t LoadFlxChoiceInfo(const Request& args, const LoadCtx& ctx, TFleximg& fleximg);
// 1 for a usable chip-id choice image, else 0.
int64_t ChkValidForFlxChoc(const Request& args, const TFleximg& fleximg);
// FileNotExistErr without a package; with one, 0 after recording the loss.
int64_t RaiseForcedFlxNotExistErr(const Request& args, StateRecords& rec, const TFleximg& fleximg);
// A forced image's file `path` is lost: without a package the load fails
// (FileNotExistErr); with one the loss is kept for the burn to report and 0
// is returned. Logged under `who`.
int64_t ForcedFlxFileLost(const Request& args, StateRecords& rec, const TFleximg& fleximg, const std::string& path,
                          const char* who);

// Sections holding "appended_resident_idx" into appended_resimg_list.
int64_t LoadAppendResImgs(const Request& args, const LoadCtx& ctx);
int64_t TstMatchApndResImgSect(const IniDocument& conf, const std::string& cur_sect_key);

// The package flexible image sections "pkgflx0" to "pkgflx19" into
// pkgflxf_list; 0, or ParameterError for a burn address past 32 bits.
int64_t LoadPkgFlx(const Request& args, const LoadCtx& ctx);

// Section "package_info" and the packer's extraction arguments, then the
// product sub-selection.
int64_t LoadPkgInfo(Args& args, const LoadCtx& ctx);
int64_t LoadPkgSubSel(Args& args, const LoadCtx& ctx);
// The package's product-manager record checked and its frame loaded onto args.
int64_t LdPkgSubSelXPKRec(Args& args, const StateRecords& records, const IniDocument& conf);
// An empty package frame onto args while sub-selection is off and none is there.
int64_t ChkAndLdDefaultXPK(Configuration& args, const StateRecords& rec, const IniDocument& conf);

}  // namespace quillet
