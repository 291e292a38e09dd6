/*
 * Gives the section loaders bodies that ignore their arguments and do no work. Those that return a
 * code report 0 at once, so a caller goes on as after a successful load while its records stay as
 * they were; the one exception is the choice image test.
 */
#include "config/cfg_sections.h"

namespace quillet {

int64_t LoadStorFrIniCfg(Args&, const IniDocument&) { return 0; }
int64_t ParseIniExtStorItem(const std::string&, sallow::StorResClass&) { return 0; }
int64_t LoadStorCfg(Args&, const IniDocument&) { return 0; }
int64_t LoadStorFrPrCfg(Args&, const IniDocument&) { return 0; }
int64_t CompSeqFlxChocFile(const Args&, const std::string&, const std::string&, int64_t) { return 0; }
int64_t LoadFlxChocByOrderedIndex(Args&, const IniDocument&, TFleximg&) { return 0; }
int64_t LoadFlxChocByCompareSeq(Args&, const IniDocument&, TFleximg&) { return 0; }
int64_t ChkRaiseFlxChocPath(Args&, TFleximg&) { return 0; }
int64_t LoadFlex(Args&, const IniDocument&) { return 0; }
int64_t LoadFlxChoiceInfo(Args&, const IniDocument&, TFleximg&) { return 0; }
// Answers 1, which here means a usable image and not an error, whatever image is passed.
int64_t ChkValidForFlxChoc(const Args&, const TFleximg&) { return 1; }
int64_t RaiseForcedFlxNotExistErr(Args&, const TFleximg&) { return 0; }
int64_t LoadAppendResImgs(Args&, const IniDocument&) { return 0; }
int64_t TstMatchApndResImgSect(const IniDocument&, const std::string&) { return 0; }
void LoadPkgFlx(Args&, const IniDocument&) {}
int64_t LoadPkgInfo(Args&, const IniDocument&) { return 0; }
int64_t LoadPkgSubSel(Args&, const IniDocument&) { return 0; }
int64_t LdPkgSubSelXPKRec(Args&, const IniDocument&) { return 0; }
int64_t ChkAndLdDefaultXPK(Args&, const IniDocument&) { return 0; }

}  // namespace quillet
