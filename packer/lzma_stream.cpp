/*
 * Encodes and decodes LZMA alone streams with liblzma, from buffer to buffer. The encoder writes
 * the 13-byte header itself and lets a raw encoder append the data; the decoder feeds a patched
 * copy of the header first and then the rest of the source. Both answer with the kLzma codes, into
 * which MapError folds liblzma's own.
 */
#include "packer/lzma_stream.h"

#include <algorithm>
#include <cstring>
#include <lzma.h>

namespace brenko {

namespace {

// Frees the coder on every way out; LZMA_STREAM_INIT makes lzma_end valid even before a coder is
// set up.
struct LzmaStream {
  lzma_stream s = LZMA_STREAM_INIT;
  ~LzmaStream() { lzma_end(&s); }
};

int MapError(lzma_ret r) {
  switch (r) {
    case LZMA_OK:
    case LZMA_STREAM_END:
      return kLzmaOk;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return kLzmaMemError;
    case LZMA_OPTIONS_ERROR:
    case LZMA_PROG_ERROR:
      return kLzmaParamError;
    case LZMA_BUF_ERROR:
      return kLzmaInputEof;
    default:
      return kLzmaDataError;
  }
}

}  // namespace

int LzmaCompressBuffer(uint8_t* dest, size_t cap, size_t& count, const uint8_t* src, size_t len) {
  lzma_options_lzma opt;
  // Returns true on failure. The preset fills the options, and the fields set below then override
  // it.
  if (lzma_lzma_preset(&opt, 0)) return kLzmaParamError;
  opt.dict_size = 1u << 16;
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  opt.mode = LZMA_MODE_NORMAL;
  opt.nice_len = 128;
  opt.mf = LZMA_MF_HC3;
  opt.depth = 80;
  opt.ext_flags = 0;  // no end marker
  opt.ext_size_low = UINT32_MAX;
  opt.ext_size_high = UINT32_MAX;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

  // count must not exceed cap, since the subtraction is unsigned.
  if (cap - count < 13) return kLzmaWriteError;
  uint8_t* head = dest + count;
  // Packs the three properties into one byte: (2 * 5 + 0) * 9 + 3 = 93.
  head[0] = static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
  support::store_u32(head + 1, opt.dict_size);
  // With no end marker in the data, this length is what tells a decoder where to stop.
  support::store_u64(head + 5, static_cast<uint64_t>(len));

  LzmaStream st;
  lzma_ret r = lzma_raw_encoder(&st.s, filters);
  if (r != LZMA_OK) return MapError(r);
  st.s.next_in = src;
  st.s.avail_in = len;
  st.s.next_out = head + 13;
  st.s.avail_out = cap - count - 13;
  for (;;) {
    r = lzma_code(&st.s, LZMA_FINISH);
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) return MapError(r);
    if (st.s.avail_out == 0) return kLzmaWriteError;
  }
  // Reached on success alone, so a failed call leaves count as it was. The 13 is the header, which
  // total_out does not include.
  count += 13 + static_cast<size_t>(st.s.total_out);
  return kLzmaOk;
}

constexpr uint64_t kDecoderMemSlack = 80ull << 20;

int LzmaDecompressBuffer(const uint8_t* src, size_t len, uint8_t* dest, size_t cap, size_t& produced) {
  produced = 0;
  if (len < 13) return kLzmaInputEof;
  LzmaStream st;
  // The header names the dictionary size, up to 4 GiB: never allocate more
  // than the output can use plus what the largest presets need.
  uint64_t memlimit = static_cast<uint64_t>(cap) + kDecoderMemSlack;
  // Matches never reach back past the output, so a dictionary the size of the
  // output decodes the same; one the limit refuses is still refused.
  uint8_t head[13];
  std::memcpy(head, src, sizeof head);
  // A capacity of 1000 gives 4096, one of 1 MiB gives 1 MiB.
  const uint32_t enough = static_cast<uint32_t>(std::min<uint64_t>(std::max<size_t>(cap, 4096), UINT32_MAX));
  if (const uint32_t dict = support::load_u32(src + 1); dict > enough) {
    lzma_options_lzma named{};
    named.dict_size = dict;
    const lzma_filter chain[2] = {{LZMA_FILTER_LZMA1, &named}, {LZMA_VLI_UNKNOWN, nullptr}};
    // A limit of 1 makes the decoder stop at the header with a memory-limit error, although the
    // patched dictionary would fit.
    if (lzma_raw_decoder_memusage(chain) > memlimit) memlimit = 1;
    support::store_u32(head + 1, enough);
  }
  lzma_ret r = lzma_alone_decoder(&st.s, memlimit);
  if (r != LZMA_OK) return MapError(r);
  uint64_t declared = support::load_u64(src + 5);
  st.s.next_in = head;
  st.s.avail_in = sizeof head;
  st.s.next_out = dest;
  st.s.avail_out = cap;
  r = lzma_code(&st.s, LZMA_RUN);
  if (r == LZMA_STREAM_END) return kLzmaOk;
  if (r != LZMA_OK) return MapError(r);
  st.s.next_in = src + sizeof head;
  st.s.avail_in = len - sizeof head;
  for (;;) {
    r = lzma_code(&st.s, LZMA_FINISH);
    // Set before the result is examined, so a failure also reports the bytes written so far.
    produced = static_cast<size_t>(st.s.total_out);
    if (r == LZMA_STREAM_END) return kLzmaOk;
    // A declared 5000 bytes with a capacity of 4096 ends as kLzmaOutputEof, a truncated input as
    // kLzmaDataError.
    if (r == LZMA_BUF_ERROR) {
      // No progress: input ended early, or the output does not fit.
      if (st.s.avail_out == 0 && (declared == UINT64_MAX || declared > cap)) return kLzmaOutputEof;
      return kLzmaDataError;
    }
    if (r != LZMA_OK) return MapError(r);
    if (st.s.avail_out == 0 && declared != UINT64_MAX && produced >= declared) return kLzmaOk;
  }
}

}  // namespace brenko
