#pragma once
// The frame layer both serial protocols share. A request: Command, Sequence,
// CID, NCID, a 4-byte length word (the plain length while the boot ROM
// answers, else the 24-bit length with its CRC-8), the data, and the check
// word (CRC-32 with the CRC-8 byte counted as 0; in the plain form an
// additive sum, on data frames only). A reply: Command, Sequence, CID, NCID,
// Status, one length byte, the data, and in the CRC form its CRC-32.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/serial_port.h"
#include "platform/ventry.h"
#include "support/bytes.h"

namespace download::frames {

using support::Bytes;

// The frame check of the test mode's third spoiled request.
inline constexpr uint32_t kSpoiledFcs = 0xFFEEDDCC;

// Command, Sequence, CID, NCID and the length word, then the data.
Bytes RequestBody(uint8_t command, uint8_t sequence, uint8_t cid, uint8_t ncid, uint32_t len_word,
                  const std::optional<Bytes>& data);
// The test mode's first two spoiled requests, chosen by the attempt's failure
// count: a wrong identifier (0), a wrong length CRC-8 with the data dropped
// (1); any other count leaves the frame alone.
Bytes SpoilRequest(Bytes msg, int err_count, const ventry::Channel& ch);
// The check word of a CRC-form request (byte 7, the length CRC-8, counted as 0).
uint32_t RequestCrc(std::span<const uint8_t> msg);
// `msg` followed by its 4-byte check word.
Bytes WithCheck(Bytes msg, uint32_t check);

// A reply's bytes: its 6-byte head, its data and, when given, its check word.
Bytes ReplyBytes(std::span<const uint8_t, 6> head, const std::optional<Bytes>& data, std::optional<uint32_t> fcs);
// A reply's data and check word, which follow the head just read, in one
// read of their length; false when fewer came, logged as short data
// ("MsgData") or a short check word ("FCSData") with the bytes it got.
bool ReadReplyRest(platform::ByteSource& src, size_t data_len, size_t check_len, Bytes& data, Bytes& check,
                   const ventry::Channel& ch);
// Whether the CRC-32 of a CRC-form reply (its bytes without the check word)
// is `fcs`; logs both when not.
bool ReplyCrcMatches(std::span<const uint8_t> reply, uint32_t fcs, const ventry::Channel& ch);

}  // namespace download::frames
