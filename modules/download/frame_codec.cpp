/*
 * Assembles and splits the byte frames without keeping any state. A CRC-form request goes through
 * RequestBody, then RequestCrc, then WithCheck, because the check word covers the bytes before it.
 * For a reply, ReadReplyRest separates data and check word, and ReplyCrcMatches works on the frame
 * that ReplyBytes puts together again.
 */
#include "download/frame_codec.h"

#include "support/frame_check.h"
#include "support/pytext.h"

namespace download::frames {

Bytes RequestBody(uint8_t command, uint8_t sequence, uint8_t cid, uint8_t ncid, uint32_t len_word,
                  const std::optional<Bytes>& data) {
  support::ByteWriter w(8 + (data ? data->size() : 0) + 4);
  w.u8(command).u8(sequence).u8(cid).u8(ncid).u32(len_word);
  if (data) w.bytes(*data);
  return w.take();
}

Bytes SpoilRequest(Bytes msg, int err_count, const ventry::Channel& ch) {
  if (err_count == 0) {
    msg.at(2) = 0xFF;
    ch.logError("Cmd.CmdBytes test 1,  cmd id error now.");
  } else if (err_count == 1) {
    ch.logError("Cmd.CmdBytes test 2, len crc error now.");
    // Seven bytes keep everything up to the third length byte. The 0xAA then lands at index 7, the
    // place of the length CRC-8, and leaves an eight-byte frame.
    msg.resize(7);
    msg.push_back(0xAA);
  }
  return msg;
}

uint32_t RequestCrc(std::span<const uint8_t> msg) { return support::crc32_without_crc8(msg); }

Bytes WithCheck(Bytes msg, uint32_t check) {
  const size_t n = msg.size();
  msg.resize(n + 4);
  support::store_u32(msg.data() + n, check);
  return msg;
}

Bytes ReplyBytes(std::span<const uint8_t, 6> head, const std::optional<Bytes>& data, std::optional<uint32_t> fcs) {
  support::ByteWriter w(6 + (data ? data->size() : 0) + 4);
  w.bytes(head);
  if (data) w.bytes(*data);
  if (fcs) w.u32(*fcs);
  return w.take();
}

bool ReadReplyRest(platform::ByteSource& src, size_t data_len, size_t check_len, Bytes& data, Bytes& check,
                   const ventry::Channel& ch) {
  Bytes rest = src.read(data_len + check_len);
  // With 12 data bytes and a 4-byte check word expected, 10 bytes are logged as MsgData 10 and 14
  // as FCSData 2. Both outputs stay untouched on failure.
  if (rest.size() < data_len + check_len) {
    ch.logError("Rsp.RecvRsp:");
    if (rest.size() < data_len)
      ch.logError(support::py::fmt("MsgData.__len__()=%d", rest.size()));
    else
      ch.logError(support::py::fmt("FCSData.__len__()=%d", rest.size() - data_len));
    return false;
  }
  // The check word is copied out before the resize cuts it off the buffer.
  check.assign(rest.end() - static_cast<std::ptrdiff_t>(check_len), rest.end());
  rest.resize(data_len);
  data = std::move(rest);
  return true;
}

bool ReplyCrcMatches(std::span<const uint8_t> reply, uint32_t fcs, const ventry::Channel& ch) {
  // The reply passed in still ends with its check word, so the last four bytes are left out of the
  // CRC.
  const uint32_t calc = support::crc32(reply.first(reply.size() - 4));
  if (calc == fcs) return true;
  ch.logError(support::py::fmt("FCS:0x%x, self.FCS:0x%x", calc, fcs));
  return false;
}

}  // namespace download::frames
