#pragma once
// The numbers the board shares with the host, written down here on the
// board's side: command codes, identifier pairs, lengths, image and element
// identifiers, and the result codes it reports in a refusal. The board keeps
// its own table so that a wrong number on either side shows up as a failing
// exchange instead of being agreed by both.
#include <cstdint>

namespace sim {

// The boot ROM's download protocol (also answered by the agent).
namespace rom {

inline constexpr uint8_t GetVersionCmd = 0x20;
inline constexpr uint8_t SelImageCmd = 0x21;
inline constexpr uint8_t VerifyImageCmd = 0x22;
inline constexpr uint8_t DataHeadCmd = 0x31;
inline constexpr uint8_t DownloadDataCmd = 0x32;
inline constexpr uint8_t DoneCmd = 0x3A;
inline constexpr uint8_t DisconnectCmd = 0x40;
inline constexpr uint8_t DldAssMemAddrCmd = 0x50;
inline constexpr uint8_t DldWriteMemCmd = 0x51;
inline constexpr uint8_t DldReadMemCmd = 0x52;
inline constexpr uint8_t BRExtQICmd = 0xE0;

inline constexpr uint8_t CIDV = 0xCD;
inline constexpr uint8_t NCIDV = 0x32;
// The loader's pair, which a Done answer may carry.
inline constexpr uint8_t LPCCIDV = 0x4C;
inline constexpr uint8_t LPCNCIDV = 0xB3;

// Longest answer data of every command but the extended query.
inline constexpr int MaxRspDataLen = 12;
inline constexpr uint8_t NACK = 1;

// Image identifiers.
inline constexpr uint32_t TIMIDENTIFIER = 0x54494D48;  // "TIMH": a header
inline constexpr uint32_t OBMIDENTIFIER = 0x4F424D49;  // "OBMI": a body
inline constexpr uint32_t OBSIDENTIFIER = 0x4F425349;  // "OBSI"

// Extended queries: commands and information elements.
inline constexpr int EQIGetDataInfoCmd = 1;
inline constexpr int EQITestSetInfoCmd = 2;
inline constexpr int EQI_SUPPORT_LIST_IEI = 1;
inline constexpr int EQI_SEC_FUSE_INFO_IEI = 2;
inline constexpr int EQI_TEST_DUMP_TRIM_IEI = 0x1000;

// Words the protocol leaves to this system, the same at both ends, sent
// least significant byte first: the preambles the boot ROM and the agent
// echo, and what the boot ROM sends instead of an answer after a reset.
inline constexpr uint32_t BromPreambleWord = 0xD3A5C36B;
inline constexpr uint32_t AgentPreambleWord = 0x5AC3A56D;
inline constexpr uint32_t GlobalResetWord = 0x7E5AA5E7;

}  // namespace rom

// The agent's loader protocol.
namespace lpc {

inline constexpr uint8_t LpcFlashErase = 0x10;
inline constexpr uint8_t LpcMemRead = 0x21;
inline constexpr uint8_t LpcMemWrite = 0x22;
inline constexpr uint8_t LpcFlhBlkRead = 0x24;
inline constexpr uint8_t LPCFlhUUIDRd = 0x25;
inline constexpr uint8_t LPCMiscFetch = 0x26;
inline constexpr uint8_t LpcEFuseRead = 0x31;
inline constexpr uint8_t LpcEFuseBurn = 0x32;
inline constexpr uint8_t LpcEFuseRawBitsRead = 0x33;
inline constexpr uint8_t LpcEFuseRawBitsBurn = 0x34;
inline constexpr uint8_t LpcBurnOne = 0x42;
inline constexpr uint8_t LpcGetBurnStatus = 0x44;
inline constexpr uint8_t LpcSysReset = 0xAA;
inline constexpr uint8_t LpcBl1SecDldCtxNego = 0xDC;
inline constexpr uint8_t LpcTransExtendCmd = 0xE0;

// Extended commands, carried in the data of LpcTransExtendCmd.
inline constexpr uint32_t LpcETCSwtRstToPwDn = 0x100;
inline constexpr uint32_t LpcETCRunTmCfg = 0x101;
inline constexpr uint32_t LpcETCTurnSecDld = 0x110;
inline constexpr uint32_t LpcETCErsExtFlh = 0x140;
inline constexpr uint32_t LpcETCBurnExtImg = 0x142;

// The pair of a link that has not negotiated secure download.
inline constexpr uint8_t LPC_ORG_CIDV = 0x4C;
inline constexpr uint8_t LPC_ORG_NCIDV = 0xB3;

inline constexpr uint8_t NACK = 1;
// The length byte of a block-read answer, and the data it stands for.
inline constexpr uint8_t FlhBlkRdRspFakeLen = 0xFA;
inline constexpr int MaxRspFlhBlkRdDataLen = 0x10000;

// Items of the miscellaneous fetch.
inline constexpr uint32_t MiscFetchChipIDInst = 1;
inline constexpr uint32_t MiscFetchFbDevVerInst = 2;
inline constexpr uint32_t MiscFetchPlatBitsInst = 0x11;
inline constexpr uint32_t MiscFetchPubKInfoInst = 0x12;

// The acknowledgement of a reset, twice in its 8 data bytes; left to this
// system, the same at both ends.
inline constexpr uint32_t LpcResetAckWord = 0x2E707372;

}  // namespace lpc

// Result codes the board reports as the reason of a refusal.
namespace result {

inline constexpr uint32_t ParameterError = 0x2;
inline constexpr uint32_t StorRDIDError = 0x3E;
inline constexpr uint32_t UnknownExtStorError = 0x3F;
inline constexpr uint32_t CommandMissMatchErr = 0x80;
inline constexpr uint32_t CommandIDError = 0x81;
inline constexpr uint32_t CmdParaError = 0x82;
inline constexpr uint32_t StoreWriteError = 0x86;  // the board's storage file could not be written
inline constexpr uint32_t CrcCheckError = 0x9A;
inline constexpr uint32_t LenCrcCheckError = 0x9B;
inline constexpr uint32_t SequenceCheckError = 0x9C;
inline constexpr uint32_t LPCTurnSecDldEFuseChkError = 0x303;

}  // namespace result

}  // namespace sim
