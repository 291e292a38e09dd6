// Fuse image read, burn and dump, raw fuse-bit read and burn, and the chip's
// security feedback from its fuses.
#include <sys/stat.h>

#include <functional>
#include <iterator>

#include "common/tessary.h"
#include "efuse/dravic.h"
#include "loader/lpc_exchange.h"
#include "loader/lpc_trace.h"
#include "support/console.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/frame_check.h"
#include "support/pytext.h"

namespace osmund {

using detail::Exchange;
using detail::TimeoutGuard;
using support::py::fmt;

namespace {

constexpr double kFuseBurnWait = 10;
// Data area of the older raw-bit burn cell, in bits (the current burn cell
// carries the bits it is given).
constexpr int64_t kRawBitsAreaBits = 128 * 8;

bool entry_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The fuse image file, or none when it is no regular file or cannot be
// read. One byte beyond an image is read, so that a longer file is seen.
std::optional<Bytes> read_whole(const std::string& path) {
  try {
    return support::read_file(path, dravic::EFuseReadRspCellLen + 1);
  } catch (const support::OSError&) {
    return std::nullopt;
  }
}

// A u32 of the control bytes; bytes past the end count as 0.
int64_t ctrl_u32(const Bytes& b, size_t off) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    if (off + i < b.size()) v |= static_cast<uint32_t>(b[off + i]) << (8 * i);
  return v;
}

}  // namespace

// ---- fuse image ----

int64_t LPCManage::LPCEFuseRead(const args::Args& args) {
  const std::optional<std::string> name = EFuseFileName(args);
  support::OutputFile file;
  if (!name || !OpenReadOutput(file, args, *name)) return tessary::FileNotExistErr;
  return LPCEFuseReadInto(args, file);
}

int64_t LPCManage::LPCEFuseReadInto(const args::Request& args, support::OutputFile& file) {
  auto& ser = LinePort();
  Exchange x(*this, ser);
  dravic::LPCEFuseReadCell cell;
  const int64_t ret = x.Send(ser, LpcEFuseRead, cell.to_bytes());
  if (ret != 0) return ret;
  const Bytes data = x.rsp.Data ? *x.rsp.Data : Bytes();
  // A reply whose digest does not cover its fields is no fuse image.
  if (dravic::CheckEFuseReadRspCell(ModName, data) != 0) {
    Log(ModName)->logError("LPCEFuseRead  efuse image digest mismatch, nothing written");
    return tessary::CmdParaError;
  }
  dravic::LPCEFuseRWCell image(ModName);
  image.from_bytes(data);
  image.DumpValue();
  if (!file.write(image.to_bytes()) || !file.close()) return detail::output_failed(ModName, file);
  Log(ModName)->log(fmt("LPCEFuseRead  efuserbf(%s) success", EFuseFileName(args).value_or("")));
  return 0;
}

int64_t LPCManage::LPCEFuseBurn(const args::Request& args) {
  auto ch = Log(ModName);
  auto& ser = LinePort();
  Exchange x(*this, ser);
  TimeoutGuard guard(ser);
  ser.set_timeout(kFuseBurnWait);
  dravic::LPCEFuseRWCell image(ModName);
  const std::string& path = args.efusebin;
  if (!entry_exists(path)) {
    ch->logError(fmt("LPCEFuseBurn  efusebin(%s) does not exist, burn fail. ", path));
    return tessary::FileNotExistErr;
  }
  auto data = read_whole(path);
  if (!data) return tessary::FileNotExistErr;
  // Fuses burn for good: only an exact image whose digest covers its fields goes out.
  bool good = data->size() == static_cast<size_t>(dravic::EFuseReadRspCellLen);
  if (good) {
    try {
      image.from_bytes(*data);
      good = image.HashValue == support::sha256(image.raw_bytes());
    } catch (const std::exception&) {
      good = false;
    }
  } else if (data->size() < static_cast<size_t>(dravic::EFuseReadRspCellLen)) {
    ch->logError(fmt("efuse data len %d, too short.", data->size()));
  }
  if (!good) {
    ch->logError(fmt("LPCEFuseBurn EFuseBurnCell get data failed from efusebin(%s). ", path));
    return tessary::FileCheckErr;
  }
  image.DumpValue();
  x.cmd.SetCommand(LpcEFuseBurn);
  x.cmd.SetData(image.to_bytes());
  const int64_t ret = MsgProcess(ser, x.cmd, x.rsp, x.info);
  guard.restore();
  if (ret != 0) {
    DumpAll(ModName, x.cmd, x.rsp, x.info);
    return ret;
  }
  ch->log("LPCEFuseBurn  success");
  return 0;
}

int64_t LPCManage::LPCEFuseDumpFile(const args::Request& args) {
  auto ch = Log(ModName);
  dravic::LPCEFuseRWCell image(ModName);
  const std::string& path = args.efusebin;
  if (!entry_exists(path)) {
    ch->logError(fmt("LPCEFuseBurnDumpFile efusebin(%s) does not exist, dump fail. ", path));
    return tessary::FileNotExistErr;
  }
  auto data = read_whole(path);
  if (!data) return tessary::FileNotExistErr;
  try {
    image.from_bytes(*data);
  } catch (const std::exception&) {
    ch->logError(fmt("LPCEFuseBurnDumpFile efusebin(%s) except. ", path));
    return tessary::FileCheckErr;
  }
  image.DumpValue();
  ch->log("LPCEFuseBurnDumpFile  success");
  return 0;
}

// ---- raw fuse bits ----

namespace {

// Bit mode: up to 8 bits in one data byte; byte mode: whole aligned bytes.
bool mode_ok(int64_t pos, int64_t len, size_t data_len) {
  if (len <= 8 && data_len == 1) return true;
  return pos % 8 == 0 && len % 8 == 0 && data_len == static_cast<size_t>(len >> 3);
}

// Reads the host's raw-bit request (bit position and length, then what
// follows) and hands it to `fill`, which returns why it refuses it or "". A
// missing request or a refusal is a parameter error, anything thrown an
// unknown one; both are logged under `name`.
int64_t raw_bits_request(const std::string& mod, const args::Request& args, const char* name,
                         const std::function<std::string(const Bytes&, int64_t, int64_t)>& fill) {
  auto ch = Log(mod);
  if (!args.tWrapCallCtx) {
    ch->logError(fmt("%s: attr tWrapCallCtx unlegal", name));
    return tessary::ParameterError;
  }
  try {
    const Bytes ctrl = args.tWrapCallCtx->GetCallParaBytes();  // a copy: checked and sent alike
    const int64_t pos = ctrl_u32(ctrl, 0), len = ctrl_u32(ctrl, 4);
    const std::string why = fill(ctrl, pos, len);
    if (!why.empty()) {
      ch->log(fmt("%s: BitPos %d, BitLen %d", name, pos, len));
      ch->logError(why);
      return tessary::ParameterError;
    }
  } catch (const std::exception& e) {
    support::print_trace(e);
    ch->logError(fmt("%s except.", name));
    return tessary::UnknownExceptError;
  }
  return 0;
}

// Sends a checked raw-bit burn cell and logs the outcome.
int64_t raw_bits_burn_send(Exchange& x, platform::SerialPort& ser, const std::string& mod, Bytes data) {
  const int64_t ret = x.Send(ser, LpcEFuseRawBitsBurn, std::move(data));
  if (ret != 0) {
    Log(mod)->logError(fmt("LPCEFuseRawBitsBurn  fail, Ret(0x%x). ", ret));
    return ret;
  }
  Log(mod)->log("LPCEFuseRawBitsBurn  success");
  return 0;
}

const std::string kModeMismatch = "bit mode, byte mode or len not match";

}  // namespace

int64_t LPCManage::LPCEFuseRawBitsBurn(const args::Request& args) {
  auto& ser = LinePort();
  Exchange x(*this, ser);
  dravic::LPCRawFuseBitsWrCell cell(ModName);
  const int64_t ret = raw_bits_request(
      ModName, args, "LPCEFuseRawBitsBurn", [&](const Bytes& ctrl, int64_t pos, int64_t len) -> std::string {
        const int64_t fuse_len = (len + 7) >> 3, total = fuse_len + 12;
        const int64_t para_len = static_cast<int64_t>(ctrl.size());
        if (total != para_len)
          return fmt("LPCEFuseRawBitsBurn: ParaBytesLen %d != CalcTotalLen%d", para_len, total);
        Bytes bits(ctrl.begin() + 8, ctrl.begin() + 8 + fuse_len);
        const int64_t org_crc = ctrl_u32(ctrl, static_cast<size_t>(8 + fuse_len));
        const int64_t calc =
            support::crc32(std::span<const uint8_t>(ctrl.data(), static_cast<size_t>(8 + fuse_len)));
        Log(ModName)->logError(fmt("LPCEFuseRawBitsBurn: CalcFCS 0x%x", calc));
        if (org_crc != calc) return fmt("LPCEFuseRawBitsBurn: OrgCrc 0x%x != CalcFCS 0x%x", org_crc, calc);
        if (!mode_ok(pos, len, bits.size())) return "LPCEFuseRawBitsBurn: " + kModeMismatch;
        cell.Assign(pos, len, bits, org_crc);
        cell.DumpValue();
        return "";
      });
  if (ret != 0) return ret;
  return raw_bits_burn_send(x, ser, ModName, cell.to_bytes());
}

int64_t LPCManage::LPCEFuseRawBitsBurn_v0_deprecated(const args::Request& args) {
  auto& ser = LinePort();
  Exchange x(*this, ser);
  dravic::LPCRawFuseBitsCell_v0_deprecated cell(ModName);
  const int64_t ret = raw_bits_request(
      ModName, args, "LPCEFuseRawBitsBurn", [&](const Bytes& ctrl, int64_t pos, int64_t len) -> std::string {
        Bytes bits(ctrl.size() > 8 ? ctrl.begin() + 8 : ctrl.end(), ctrl.end());
        if (!mode_ok(pos, len, bits.size())) return "LPCEFuseRawBitsBurn: " + kModeMismatch;
        if (len > kRawBitsAreaBits) return fmt("LPCEFuseRawBitsBurn: BitLen %d exceeds the data area", len);
        cell.Assign(pos, len, bits);
        cell.DumpValue();
        return "";
      });
  if (ret != 0) return ret;
  return raw_bits_burn_send(x, ser, ModName, cell.to_bytes());
}

int64_t LPCManage::LPCEFuseRawBitsRead(const args::Request& args) {
  auto ch = Log(ModName);
  auto& ser = LinePort();
  Exchange x(*this, ser);
  dravic::LPCRawFuseBitsRdCell cell(ModName);
  int64_t ret = raw_bits_request(
      ModName, args, "LPCEFuseRawBitsRead", [&](const Bytes&, int64_t pos, int64_t len) -> std::string {
        // Any length goes: the cell's data area is 128 zero bytes whatever it asks for.
        if (len <= 0 || pos % 8 != 0 || len % 8 != 0) return "LPCEFuseRawBitsRead: " + kModeMismatch;
        cell.Assign(pos, len, Bytes(static_cast<size_t>((len + 7) >> 3), 0));
        return "";
      });
  if (ret != 0) return ret;
  ret = x.Send(ser, LpcEFuseRawBitsRead, cell.to_bytes());
  if (ret != 0) {
    ch->logError(fmt("LPCEFuseRawBitsRead  fail, Ret(0x%x). ", ret));
    return ret;
  }
  dravic::LPCRawFuseBitsRdCell rsp(ModName);
  rsp.from_bytes(x.rsp.Data ? *x.rsp.Data : Bytes());
  rsp.DumpValue();
  ch->log("LPCEFuseRawBitsRead  success");
  return 0;
}

// ---- chip security feedback ----

int64_t LPCManage::LPCEFuseGeneralSecRead(SecCtlFeedback& tSecCtlCtx) {
  try {
    int64_t ret = LPCMiscPlatBitsFetch(tSecCtlCtx);
    if (ret != 0) return ret;
    if (tSecCtlCtx.GetFeedBackSecEn() != 1) {
      Log(ModName)->logDebug("LPCEFuseGeneralSecRead  sec en 0, pubk skip");
      return 0;
    }
    return LPCMiscPubKInfoFetch(tSecCtlCtx);
  } catch (const std::exception& e) {
    Log(ModName)->log("LPCEFuseGeneralSecRead  except");
    support::print_trace(e);
    return tessary::UnknownExceptError;
  }
}

namespace {

// One raw read at a fixed fuse position; the decoded reply data in `out`.
int64_t fixed_raw_read(LPCManage& m, int64_t pos, int64_t len, const char* name, bool dump, Bytes& out) {
  auto& ser = m.LinePort();
  Exchange x(m, ser);
  dravic::LPCRawFuseBitsRdCell cell(m.ModName);
  cell.Assign(pos, len, Bytes(static_cast<size_t>((len + 7) >> 3), 0));
  const int64_t ret = x.Send(ser, LpcEFuseRawBitsRead, cell.to_bytes());
  if (ret != 0) {
    Log(m.ModName)->logError(fmt("%s  fail, Ret(0x%x). ", name, ret));
    return ret;
  }
  dravic::LPCRawFuseBitsRdCell rsp(m.ModName);
  rsp.from_bytes(x.rsp.Data ? *x.rsp.Data : Bytes());
  if (dump) rsp.DumpValue();
  out = rsp.RawFuseBitsData.value_or(Bytes());
  return 0;
}

int64_t sec_en_read(LPCManage& m, SecCtlFeedback& sec) {
  Bytes data;
  const int64_t ret = fixed_raw_read(m, 0x90, 8, "LPCEFuse305MSubV0SecEnRd", true, data);
  if (ret != 0) return ret;
  if (data.empty()) throw support::IndexError("index out of range");
  sec.FeedBackSecEn((data.at(0) & 0x02) >> 1);
  Log(m.ModName)->log("LPCEFuse305MSubV0SecEnRd  success");
  return 0;
}

}  // namespace

int64_t LPCManage::LPCEFuse305MSubV0SecEnRd_deprecated(SecCtlFeedback& tSecCtlCtx) {
  return sec_en_read(*this, tSecCtlCtx);
}

int64_t LPCManage::LPCEFuse305MSubV1SecEnRd_deprecated(SecCtlFeedback& tSecCtlCtx) {
  return sec_en_read(*this, tSecCtlCtx);
}

int64_t LPCManage::LPCEFuse305MSubV0SecPubKRd_deprecated(SecCtlFeedback& tSecCtlCtx) {
  Bytes data;
  const int64_t ret = fixed_raw_read(*this, 0x200, 0x1C0, "LPCEFuse305MSubV0SecPubKRd", false, data);
  if (ret != 0) return ret;
  if (data.size() > 56) data.resize(56);
  tSecCtlCtx.FeedBackPubK(data);
  Log(ModName)->log("LPCEFuse305MSubV0SecPubKRd  success");
  return 0;
}

int64_t LPCManage::LPCEFuse305MSubV0SecRead_deprecated(SecCtlFeedback& tSecCtlCtx) {
  try {
    const int64_t ret = LPCEFuse305MSubV0SecEnRd_deprecated(tSecCtlCtx);
    if (ret != 0) return ret;
    return LPCEFuse305MSubV0SecPubKRd_deprecated(tSecCtlCtx);
  } catch (const std::exception&) {
    Log(ModName)->log("LPCEFuse305MSubV0SecRead  except");
    return tessary::UnknownExceptError;
  }
}

}  // namespace osmund
