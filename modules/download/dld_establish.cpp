// The establish sequence of one transfer and the image download drivers.
#include "download/dld_manage.h"

#include "common/tessary.h"
#include "download/download_const.h"
#include "download/dld_bytes.h"
#include "support/console.h"
#include "support/pytext.h"
#include "support/sleep.h"

namespace download {

using support::Bytes;
using support::py::fmt;
using detail::FreshRound;
using detail::u32_bytes;
using detail::os_error_of;
using detail::slice;

// Pauses of the transfers, in seconds: before the test disconnect, before a
// dribble piece, and after each piece of a piecewise image body.
constexpr double kBeforeTestDisconnect = 0.1;
constexpr double kBeforeDribblePiece = 0.5;
constexpr double kBetweenPieces = 0.15;

namespace {

// One extended-query phase of the establish sequence, marked done on every way
// out: its failure answers its code, an exception UnknownExceptError.
template <class Run, class Done>
int64_t extended_phase(ventry::Channel& c, const char* proc, const char* failed, Run run, Done done) {
  c.log(std::string(proc) + " trying#######################");
  try {
    const int64_t r = run();
    // Runs before the result is looked at, so a phase that failed is marked done just like one
    // that succeeded.
    done();
    if (r != 0) c.logError(failed);
    return r;
  } catch (const std::exception& e) {
    done();
    c.logError(std::string(proc) + " except");
    support::print_trace(e);
    return tessary::UnknownExceptError;
  }
}

}  // namespace

// Runs one transfer as a fixed chain of exchanges: version, select image, verify image, then pairs
// of data head and data, and at last done. The first exchange that fails ends the transfer with
// its code. Exceptions from the port are left to the callers, which tell a host break from a line
// failure.
int64_t DLDManage::DLDEstablishProcess(platform::SerialPort& ser, std::span<const uint8_t> data, uint32_t image_id) {
  auto c = ch();
  FreshRound round(ModName);
  ProtocolCmd& cmd = round.cmd;
  ProtocolRsp& rsp = round.rsp;
  ProtocolInfo& info = round.info;
  ser.flush();
  const uint64_t n = data.size();
  info.UpdateSize(n);

  // All exchanges share the same three records. Between them the command and reply are reset but
  // info is not, because it carries the sequence counters, the sent length and the peer's last
  // grant from one exchange to the next.
  auto exchange = [&]() { return MsgProcessDumped(ser, cmd, rsp, info); };

  cmd.Command = GetVersionCmd;
  if (int64_t r = exchange()) return r;

  // With step 1 the version is still asked for, but neither compared nor followed by the extended
  // phases. The version is stored before the checks because the chip list test further down reads
  // it back through GetStep0FdBackRomVerInt.
  if (ser.step == 0) {
    SetStep0FdBackRomVerInt(support::load_u64(info.Version->data()));
    if (int64_t r = CompRomVerOrApLst(info)) return r;

    if (ChkBREQITrimDumpTstStart() == 1) {
      // Marked as going before the phase starts; extended_phase then moves it to done on success,
      // failure or exception.
      SetBREQITrimDumpTstGoing();
      if (int64_t r = extended_phase(
              *c, "DLDEstBREQITRMTSTProc", "DLDEstBREQITRMTSTProc failed", [&] { return DLDEstBREQITRMTSTProc(ser); },
              [&] { SetBREQITrimDumpTstDone(); }))
        return r;
    }

    if (ChkBREQIAgSecDldVerifyReady() == 1 && ChkIntValInBREQIAsdvChipListApi(GetStep0FdBackRomVerInt()) == 1) {
      SetBREQIAgSecDldVerifyGoing();
      if (int64_t r = extended_phase(
              *c, "DLDEstBREQIASDVProc", "DLDEstBREQIASDVProc secdld verify failed",
              [&] { return DLDEstBREQIASDVProc(ser); }, [&] { SetBREQIAgSecDldVerifyDone(); }))
        return r;
    }
  }
  // Also reached when the phase was skipped, by step 1 or by its conditions, so the state is done
  // from here on in either case.
  SetBREQIAgSecDldVerifyDone();

  cmd.Reset();
  rsp.Reset();
  cmd.Command = SelImageCmd;
  if (int64_t r = exchange()) return r;
  // The peer names the image it expects, and take() stored that in CurImageId. Going on with
  // another id would send it the wrong bytes.
  if (info.CurImageId != image_id) {
    c->logError(fmt("Info.CurImageId=0x%x invalid, required ImageId %x", info.CurImageId, image_id));
    return tessary::UnknownImageError;
  }
  cmd.Reset();
  rsp.Reset();
  cmd.Command = VerifyImageCmd;
  if (int64_t r = exchange()) return r;

  // The peer sets the pace: each data head tells it what remains, and its reply grants the size of
  // the next piece. With 0x2800 bytes and grants of 0x1000, the pieces are 0x1000, 0x1000 and
  // 0x800. Empty data still makes one round, with a piece of length 0.
  while (true) {
    cmd.Reset();
    rsp.Reset();
    cmd.Command = DataHeadCmd;
    cmd.Lenth = 4;
    // u32_bytes throws when the value does not fit in 32 bits; otherwise it gives the four bytes
    // that Lenth announces.
    cmd.Data = u32_bytes(info.GetRemain());
    if (int64_t r = exchange()) return r;
    if (info.BufferLen == 0 && info.CurLen < n) {
      // A peer that grants no room while bytes remain would never finish.
      c->logError(fmt("DLDEstablishProcess: peer piece size 0, remain 0x%x", n - info.CurLen));
      return tessary::RspDataLenErr;
    }
    cmd.Reset();
    rsp.Reset();
    cmd.Command = DownloadDataCmd;
    // Cuts the last grant to what is left: at CurLen 0x2000 of 0x2800, a grant of 0x1000 becomes
    // 0x800. BufferLen itself is changed, since CurLen is later advanced by it.
    if (info.CurLen + info.BufferLen > n) info.BufferLen = static_cast<uint32_t>(n - info.CurLen);
    cmd.Lenth = info.BufferLen;
    cmd.Data = slice(data, info.CurLen, info.CurLen + cmd.Lenth);
    if (Trace().TraceCmdFlag)
      c->log(fmt("DLDEstablishProcess:Sending data[0x%x:0x%x]", info.CurLen, info.CurLen + cmd.Lenth));
    if (int64_t r = exchange()) return r;
    // Counted after the exchange has succeeded, so CurLen covers acknowledged bytes.
    info.CurLen += info.BufferLen;
    if (info.CurLen >= n) break;
    // Needs the command of the piece just sent, so it must come before the reset at the top of the
    // loop.
    info.UpdateRemain(cmd);
  }

  cmd.Reset();
  rsp.Reset();
  cmd.Command = DoneCmd;
  return exchange();
}

// Sends the disconnect with fresh records, after a pause and a flush of the port. A successful
// disconnect still answers DownloadBreakError, because the transfer was broken off; a failed one
// answers the code of its exchange.
int64_t DLDManage::DLDEstablishExceptProcess(platform::SerialPort& ser) {
  FreshRound round(ModName);
  ProtocolCmd& cmd = round.cmd;
  ProtocolRsp& rsp = round.rsp;
  ProtocolInfo& info = round.info;
  support::sleep_s(kBeforeTestDisconnect);
  ser.flushInput();
  ser.flush();
  ch()->log("DLDEstablishProcess:Sending disconnect for test start");
  cmd.Command = DisconnectCmd;
  int64_t ret = MsgProcessDumped(ser, cmd, rsp, info);
  if (ret != 0) return ret;
  ch()->log("DLDEstablishProcess:Sending disconnect for test end");
  return tessary::DownloadBreakError;
}

// The host's interruption broke the remap or the establish phase. The line's
// token stays set once cancelled, so the disconnect that closes the transfer
// runs without it; a port failure while closing still ends in the break.
int64_t DLDManage::CloseAfterBreak(platform::SerialPort& ser) {
  const auto token = ser.cancel_token();
  ser.set_cancel_token(nullptr);
  int64_t ret = tessary::DownloadBreakError;
  try {
    ret = DLDEstablishExceptProcess(ser);
  } catch (const std::exception& e) {
    ch()->logError("DLDEstablishExceptProcess except");
    support::print_trace(e);
  }
  // Reached after an exception too, as the handler above does not rethrow, so later work on the
  // port can be interrupted again. In that case ret still holds the break code set at the start.
  ser.set_cancel_token(token);
  return ret;
}

// A failure of the line itself: logged, its error number kept.
int64_t DLDManage::LineExcept(const std::exception& e, const std::string& msg) {
  ch()->logError(msg);
  SetLastError(os_error_of(e));
  return tessary::LineExceptError;
}

// Does the idle synchronisation alone, with no remap or transfer after it. A break here returns at
// once, without the closing disconnect.
int64_t DLDManage::DetectTrySync(platform::SerialPort& ser) {
  ser.step = 0;
  try {
    int64_t ret = DLDIdleProcess(ser);
    if (ret != 0) ch()->logError("Download->DetectSync failed");
    return ret;
  } catch (const platform::LineInterrupted&) {
    ch()->logError("Download->DetectSync DownloadBreak");
    return tessary::DownloadBreakError;
  } catch (const std::exception& e) {
    return LineExcept(e, "Download->DetectSync except");
  }
}

// Sends one block in three phases: synchronise, remap, establish. Each has its own try block
// because a break is handled differently: during synchronisation it returns directly, while in the
// later phases CloseAfterBreak first disconnects the peer.
int64_t DLDManage::Download(platform::SerialPort& ser, std::span<const uint8_t> data, uint32_t image_id) {
  auto c = ch();
  int64_t ret = 0;
  try {
    ret = DLDIdleProcess(ser);
    if (ret != 0) {
      c->logError(fmt("Download->DLDIdleProcess failed, ImageId=0x%x, ret=0x%x", image_id, ret));
      return ret;
    }
  } catch (const platform::LineInterrupted&) {
    c->logError(fmt("Download->DLDIdleProcess DownloadBreak, ImageId=0x%x", image_id));
    return tessary::DownloadBreakError;
  } catch (const std::exception& e) {
    // Taken before the logging, since for an exception that is not an OSError the number comes
    // from errno, which later calls may change.
    int64_t err = os_error_of(e);
    c->logError("Download->DLDIdleProcess except");
    c->logError(fmt("Download->DLDIdleProcess except win32.GetLastError() %d", err));
    SetLastError(err);
    return tessary::LineExceptError;
  }
  try {
    int64_t r = DLDEstRemapProcess(ser);
    if (r != 0) {
      c->logError(fmt("Download->DLDEstRemapProcess failed, ImageId=0x%x, ret=0x%x", image_id, r));
      return r;
    }
  } catch (const platform::LineInterrupted&) {
    c->log(fmt("Download->DLDEstRemapProcess break, ImageId=0x%x, ret=0x%x", image_id, ret));
    return CloseAfterBreak(ser);
  } catch (const std::exception& e) {
    return LineExcept(e, "Download->DLDEstRemapProcess except");
  }
  try {
    int64_t r = DLDEstablishProcess(ser, data, image_id);
    if (r != 0) {
      c->logError(fmt("Download->DLDEstablishProcsss failed, ImageId=0x%x, ret=0x%x", image_id, r));
      return r;
    }
  } catch (const platform::LineInterrupted&) {
    return CloseAfterBreak(ser);
  } catch (const std::exception& e) {
    return LineExcept(e, "Download->DLDEstablishProcsss except");
  }
  return 0;
}

// Like Download but without the idle synchronisation, so it starts directly with the remap. The
// breaks of both phases close the transfer with a disconnect.
int64_t DLDManage::DownloadVagueEst(platform::SerialPort& ser, std::span<const uint8_t> data, uint32_t image_id) {
  auto c = ch();
  try {
    int64_t r = DLDEstRemapProcess(ser);
    if (r != 0) {
      c->logError(fmt("Download->DLDVagueEstRemap failed, ImageId=0x%x, ret=0x%x", image_id, r));
      return r;
    }
  } catch (const platform::LineInterrupted&) {
    c->log(fmt("Download->DLDVagueEstRemap break, ImageId=0x%x", image_id));
    return CloseAfterBreak(ser);
  } catch (const std::exception& e) {
    return LineExcept(e, "Download->DLDVagueEstRemap except");
  }
  try {
    c->log("Download->DownloadVagueEst start");
    int64_t r = DLDEstablishProcess(ser, data, image_id);
    if (r != 0) c->logError(fmt("Download->DownloadVagueEst failed, ImageId=0x%x, ret=0x%x", image_id, r));
    c->log("Download->DownloadVagueEst end");
    return r;
  } catch (const platform::LineInterrupted&) {
    return CloseAfterBreak(ser);
  } catch (const std::exception& e) {
    return LineExcept(e, "Download->DownloadVagueEst except");
  }
}

// Sends an image in two transfers at step 0: the header under TIMIDENTIFIER, then the rest under
// OBMIDENTIFIER. With a header of 1024 bytes and a size of 5120, these are bytes 0 to 1023 and
// 1024 to 5119. State kept from an earlier attempt is cleared first.
int64_t DLDManage::TryDownload(platform::SerialPort& ser, const DldImagePtr& img, int64_t) {
  SetLastError(0);
  SetBl1ConnPeerInstType(tessary::ConnPeerInstUnknown);
  ClrStep0FdBackRomVerInt();
  ser.step = 0;
  const int64_t hdsize = img->header_length();
  const int64_t size = img->size();
  ch()->log(fmt("image size=%d, hdsize=%d", size, hdsize));
  // Equal sizes are refused too, as no body would be left. This happens before SetDLDStart, so no
  // failure is recorded for the image, unlike in TryDownloadForm.
  if (size <= hdsize) {
    ch()->logError(fmt("imginfo.size=%d too small", size));
    return tessary::ImageSizeErr;
  }
  UpdBREQITrimDumpTstMd(ser, *img);
  UpdBREQIAgSecDldCfg(ser, *img);
  UpdateBootVagEstPara();
  SetDLDRemapStat(0);
  const auto data = img->data();
  Bytes scratch;
  const auto header = data->view(0, static_cast<size_t>(hdsize), scratch);
  int64_t ret;
  // Must follow UpdateBootVagEstPara, which renews the value. It affects the header alone; the
  // body goes through Download with its synchronisation.
  const int64_t vague = GetBootVagEstPara();
  SetDLDStart(*img);
  if (vague != 0) {
    ch()->log(fmt("GetBootVagEstPara %d", vague));
    ret = DownloadVagueEst(ser, header, TIMIDENTIFIER);
  } else {
    ret = Download(ser, header, TIMIDENTIFIER);
  }
  if (ret != 0) {
    SetDLDFail(*img, ret);
    return ret;
  }
  SetDLDProcSize(*img, hdsize);
  // A view may lie in its scratch buffer, so the buffer has to live until the transfer returns.
  Bytes body_scratch;
  ret = Download(ser, data->view(static_cast<size_t>(hdsize), static_cast<size_t>(size), body_scratch), OBMIDENTIFIER);
  if (ret != 0) {
    SetDLDFail(*img, ret);
    return ret;
  }
  SetDLDProcSize(*img, size);
  SetDLDSuccess(*img);
  return 0;
}

// Sends an image at step 1: the header, an optional first dribble piece of the body, then pieces
// of at most kFormPieceLen. Each is a complete Download of its own, from synchronisation to done.
// The header goes under TIMIDENTIFIER and the body pieces under the caller's imageid.
int64_t DLDManage::TryDownloadForm(platform::SerialPort& ser, const DldImagePtr& img, uint32_t imageid) {
  auto c = ch();
  SetLastError(0);
  const int64_t hdsize = img->header_length();
  ser.step = 1;
  const int64_t size = img->size();
  c->log(fmt("image size=%d, hdsize=%d", size, hdsize));
  c->log("");
  c->log(fmt("imginfo.size=%d, RemainLen=%d, Offset=%d", size, size, 0));
  ShowDldImgPer(*img, size);
  SetDLDStart(*img);
  if (size <= hdsize) {
    c->logError(fmt("imginfo.size=%d too small", size));
    SetDLDFail(*img, tessary::ImageSizeErr);
    return tessary::ImageSizeErr;
  }
  const auto data = img->data();
  // One piece of the bytes to send, in place where it lies in one part.
  Bytes scratch;
  // All pieces share one scratch buffer, so a view is good until the next call; each Download has
  // finished with its piece by then.
  auto piece = [&](int64_t from, int64_t to) {
    return data->view(static_cast<size_t>(from), static_cast<size_t>(to), scratch);
  };
  int64_t ret = Download(ser, piece(0, hdsize), TIMIDENTIFIER);
  if (ret != 0) {
    SetDLDFail(*img, ret);
    return ret;
  }
  SetDLDProcSize(*img, hdsize);
  // While pieces are left, offset + remain equals size; the dribble step and the loop must move
  // both by the same amount.
  int64_t offset = hdsize, remain = size - hdsize;
  c->log(fmt("imginfo.size=%d, RemainLen=%d, Offset=%d", size, remain, offset));
  ShowDldImgPer(*img, remain);
  const int64_t drib = img->GetImgBodyDldDribLen();
  if (drib != 0) {
    // A dribble as long as the whole remainder is allowed; the loop below then has nothing to
    // send. With size 1000, a header of 100 and a dribble of 50, remain goes from 900 to 850 and
    // offset from 100 to 150.
    if (drib > remain) {
      c->logError(fmt("DldDribbleLen %d large then RemainLen %d", drib, remain));
      SetDLDFail(*img, tessary::ImageSizeErr);
      return tessary::ImageSizeErr;
    }
    support::sleep_s(kBeforeDribblePiece);
    ret = Download(ser, piece(offset, offset + drib), imageid);
    if (ret != 0) {
      SetDLDFail(*img, ret);
      return ret;
    }
    remain -= drib;
    offset += drib;
    support::sleep_s(kBetweenPieces);
    SetDLDProcSize(*img, size - remain);
    c->log(fmt("Dribdld, imginfo.size=%d, RemainLen=%d, Offset=%d", size, remain, offset));
    ShowDldImgPer(*img, remain);
  }
  while (remain > 0) {
    // A remainder of exactly kFormPieceLen takes the other branch, as the last piece. Two and a
    // half piece lengths thus go out as two full pieces and one half.
    if (remain > kFormPieceLen) {
      ret = Download(ser, piece(offset, offset + kFormPieceLen), imageid);
      if (ret != 0) {
        SetDLDFail(*img, ret);
        return ret;
      }
      remain -= kFormPieceLen;
      offset += kFormPieceLen;
      support::sleep_s(kBetweenPieces);
    } else {
      ret = Download(ser, piece(offset, offset + remain), imageid);
      if (ret != 0) {
        SetDLDFail(*img, ret);
        return ret;
      }
      support::sleep_s(kBetweenPieces);
      remain = 0;
    }
    // The bytes sent so far, header included; it reaches size when remain is 0.
    SetDLDProcSize(*img, size - remain);
    c->log(fmt("imginfo.size=%d, RemainLen=%d, Offset=%d", size, remain, offset));
    ShowDldImgPer(*img, remain);
  }
  SetDLDSuccess(*img);
  return 0;
}

}  // namespace download
