// Connection steps, filled in step by step.
#include "flash/flash_operation.h"

namespace torvane {

void FlashOperation::LogSerOpen(const Args&, const std::string&) {}
void FlashOperation::LogSerClose(const Args&, const std::string&) {}
// The flag is answered as 0 for every port, and args, though taken by non-const reference, comes
// back as it was.
int64_t FlashOperation::UpdateRomVComFlag(Args&, SerialPort&) { return 0; }
void FlashOperation::CallChildImageLock() {}
void FlashOperation::CallChildImageUnLock() {}
void FlashOperation::ResetDldStat() {}
// The value is not kept: after SetAgDownloadStatus(3), GetAgDownloadStatus still answers 0, and so
// it does after ResetDldStat.
void FlashOperation::SetAgDownloadStatus(int64_t) {}
int64_t FlashOperation::GetAgDownloadStatus() { return 0; }
void FlashOperation::ClrCurAgNewDldSucAndRV() {}
void FlashOperation::SetCurAgNewDldSucAndRV(int64_t, int64_t) {}
// The braces value-initialise the pair, so the caller reads 0 and 0 rather than indeterminate
// numbers, whatever SetCurAgNewDldSucAndRV was given.
std::pair<int64_t, int64_t> FlashOperation::GetCurAgNewDldSucAndRV() const { return {}; }
void FlashOperation::UpdateStatAfterReset() {}
int64_t FlashOperation::FlashOpResetBoard(Args&, SerialPort&, int64_t) { return 0; }
int64_t FlashOperation::GetLPCTryRecover(const Args&) { return 0; }
int64_t FlashOperation::GetCliFlag(const Args&) { return 0; }
int64_t FlashOperation::GetCliSkipConnect(const Args&) { return 0; }
// From here to TryAgDldOrSync each step returns at once without calling another step or writing to
// args, so the order in which a caller runs them does not change an answer.
int64_t FlashOperation::DownloadAgent(Args&) { return 0; }
int64_t FlashOperation::DetectTrySync(Args&) { return 0; }
int64_t FlashOperation::BootDetATResetSel(Args&) { return 0; }
int64_t FlashOperation::BootATResetCfgBaudOpen(Args&) { return 0; }
void FlashOperation::BootATResetResponseCheck(Args&) {}
int64_t FlashOperation::BootATResetCfgBaudClose(Args&) { return 0; }
int64_t FlashOperation::BootAssSndPortProc(Args&) { return 0; }
int64_t FlashOperation::BootAssSndPortCfgOpen(Args&) { return 0; }
void FlashOperation::BootAssSndPortCmdRspCheck(Args&) {}
int64_t FlashOperation::BootSyncDetSelProc(Args&) { return 0; }
int64_t FlashOperation::BootSyncDetLoop(Args&, int64_t) { return 0; }
int64_t FlashOperation::LPCSyncDetect(Args&) { return 0; }
int64_t FlashOperation::Rst2DldBootSelProc(Args&) { return 0; }
int64_t FlashOperation::TryConnect(Args&) { return 0; }
int64_t FlashOperation::TryAgDldOrSync(Args&, int64_t) { return 0; }
void FlashOperation::MulDlDUpdBurnAgRslt(Args&) {}
// False for any port and either flag; nothing is read from the port.
bool FlashOperation::HarlockParent::HarlockProbe(SerialPort&, bool) { return false; }

// Runs while the parent is still under construction, so it may read only what the parent has
// already initialised; ModName is all it takes.
LineControl::LineControl(const FlashOperation& parent) : ModName(parent.ModName) {}


}  // namespace torvane

namespace platform {
HarlockLine::~HarlockLine() = default;
// Calls nothing on the line, so a manager can be made while the object that owns the line is still
// being built.
HarlockMgr::HarlockMgr(HarlockLine& line) : line_(line) {}
}  // namespace platform

namespace torvane {
// BoardStatusVar is the only state these LineControl bodies keep: after SetBoardStatus(2) this
// answers 2 until the next set.
int64_t LineControl::GetBoardStatus() { return BoardStatusVar; }
void LineControl::SetBoardStatus(int64_t stat) { BoardStatusVar = stat; }
void LineControl::DtrConditionAssign(const Args&, SerialPort&, int64_t) {}
void LineControl::RtsConditionAssign(const Args&, SerialPort&, int64_t) {}
void LineControl::SetDTRSignal(const Args&, SerialPort&, int64_t) {}
void LineControl::SetRTSSignal(const Args&, SerialPort&, int64_t) {}
void LineControl::SetRstPinLow(const Args&, SerialPort&) {}
void LineControl::SetRstPinHigh(const Args&, SerialPort&) {}
void LineControl::SetBootPinLow(const Args&, SerialPort&) {}
void LineControl::SetBootPinHigh(const Args&, SerialPort&) {}
// The reset calls from here to ResetBoardExtern answer 0 and leave BoardStatusVar alone, so a
// status set before a reset is still there after it.
int64_t LineControl::ResetBoard(Args&, SerialPort&, int64_t) { return 0; }
int64_t LineControl::ResetBoardForce(Args&, SerialPort&) { return 0; }
int64_t LineControl::ResetBoardExcuteNormalMod(Args&, SerialPort&) { return 0; }
int64_t LineControl::ResetBoardExcuteDetectMod(Args&, SerialPort&) { return 0; }
int64_t LineControl::ResetBoardExtern(Args&, SerialPort&, int64_t) { return 0; }
int64_t LineControl::OpenSer(Args&) { return 0; }
void LineControl::CloseSer(Args&) {}
// Answers an empty optional, which is not the same as 0: a caller has to test it before reading a
// value.
std::optional<int64_t> LineControl::ConfigAgentBaud(Args&) { return {}; }
void LineControl::ReCfgPortByCli(Args&) {}
void LineControl::ReCfgSndAssPortByCli(Args&) {}
void LineControl::LogSerOpen(const Args&, const std::string&) {}
void LineControl::LogSerClose(const Args&, const std::string&) {}
int64_t LineControl::UpdateRomVComFlag(Args&, SerialPort&) { return 0; }
}  // namespace torvane

namespace platform {
void HarlockMgr::BootDetClearStat() {}
void HarlockMgr::BootDetMarkStat(int64_t) {}
// Answers 0 for any parameters; BootDetMarkStat and BootDetClearStat store nothing that could
// alter it.
int64_t HarlockMgr::BootDetMgrMain(const BootDetPara&) { return 0; }
}  // namespace platform
