#pragma once
// Numbers of the boot ROM's download protocol, shared by the host side and the
// board simulator.
#include <cstdint>

namespace download {

inline constexpr int RspFixLen = 6;
inline constexpr int RspCrcLen = 4;
inline constexpr int MaxRspDataLen = 12;
inline constexpr int NACK = 1;
inline constexpr uint8_t CIDV = 0xCD;
inline constexpr uint8_t NCIDV = 0x32;
inline constexpr uint8_t LPCCIDV = 0x4C;
inline constexpr uint8_t LPCNCIDV = 0xB3;

inline constexpr uint32_t TIMIDENTIFIER = 0x54494D48;
inline constexpr uint32_t OBMIDENTIFIER = 0x4F424D49;
inline constexpr uint32_t OBSIDENTIFIER = 0x4F425349;
inline constexpr uint32_t DKBIDENTIFIER = 0x444B4249;

inline constexpr int64_t PreambleNoRspErr = 0x70;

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

inline constexpr int EQI_SUPPORT_LIST_IEI = 1;
inline constexpr int EQI_SEC_FUSE_INFO_IEI = 2;
inline constexpr int EQI_TEST_DUMP_TRIM_IEI = 0x1000;
inline constexpr int EQIGetDataInfoCmd = 1;
inline constexpr int EQITestSetInfoCmd = 2;

// Preamble words, sent least significant byte first: the one the boot ROM
// echoes and the one the running agent echoes.
inline constexpr uint32_t BromPreambleWord = 0xD3A5C36B;
inline constexpr uint32_t AgentPreambleWord = 0x5AC3A56D;
// What the boot ROM sends instead of an answer after it has reset.
inline constexpr uint32_t GlobalResetWord = 0x7E5AA5E7;

}  // namespace download
