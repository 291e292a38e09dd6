// Compare sequences: "pos:bytes" items, separated by ";", that a choice file
// must hold at the given offsets.
#include <cstdio>
#include <memory>

#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/state.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;

// The unique_ptr calls its deleter only for a non-null pointer, so fclose is not reached when the
// open failed.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The position of an item: int(text, 16). A number beyond 64 bits keeps only
// its sign (huge: +1, far negative: -1) for the range tests.
struct Pos {
  int64_t value = 0;
  int huge = 0;
};
// "1A0" gives value 416 with huge 0. Text that is no hexadecimal number gives nullopt, which the
// caller reports as a parameter error.
std::optional<Pos> parse_pos(const std::string& text) {
  try {
    return Pos{py::parse_int(text, 16), 0};
  } catch (const support::OverflowError&) {
    return Pos{0, py::strip(text).starts_with("-") ? -1 : 1};
  } catch (const support::ValueError&) {
    return std::nullopt;
  }
}

// Steps a to h for one item; 0 on a match.
int64_t compare_item(FILE* f, int64_t size, size_t i, const std::string& item) {
  auto ch = channel();
  const auto parts = py::split(item, ":");
  // Exactly one ":" is allowed: "10:aa:bb" splits into three parts and the empty item after a
  // trailing ";" into one, and both are refused.
  if (parts.size() != 2) {
    ch->logError(py::fmt("CompSeqFlxChocFile[%d] compseq list_pair[%s] failed,  charater : not found", i, item));
    return tessary::ParameterError;
  }
  const auto pos = parse_pos(parts[0]);
  if (!pos) {
    ch->logError(py::fmt("CompSeqFlxChocFile compseq  %s,  part1 start_pos hex string, except", item));
    return tessary::ParameterError;
  }
  // Only positions that are too large are refused here. Negative ones pass this test and are
  // caught just before the seek.
  if (pos->huge > 0 || (pos->huge == 0 && pos->value >= size)) {
    const std::string shown = pos->huge ? py::strip(parts[0]) : std::to_string(pos->value);
    ch->logError(py::fmt("CompSeqFlxChocFile compseq  %s,  part1 start_pos %s too large", item, shown));
    return tessary::ParameterError;
  }
  support::Bytes want;
  try {
    want = support::from_hex(parts[1]);
  } catch (const support::ValueError&) {
    ch->logError(py::fmt("CompSeqFlxChocFile compseq %s, unhexlify content except", item));
    return tessary::ParameterError;
  }
  const int64_t n = static_cast<int64_t>(want.size());
  if (pos->huge == 0 && pos->value + n >= size) {
    ch->logError(py::fmt("CompSeqFlxChocFile compseq %s, compare end pos %d too large", item, pos->value + n));
    return tessary::ParameterError;
  }
  support::Bytes got(want.size());
  // The order of these tests matters: a huge position holds value 0, so without the first test the
  // bytes at offset 0 would be compared instead. A short read counts as a failure too.
  if (pos->huge != 0 || pos->value < 0 || std::fseek(f, static_cast<long>(pos->value), SEEK_SET) != 0 ||
      std::fread(got.data(), 1, got.size(), f) != got.size()) {
    ch->logError(py::fmt("CompSeqFlxChocFile compseq %s, file data except", item));
    return tessary::ParameterError;
  }
  // A real difference returns FileCheckErr, while a malformed or unreadable item returns
  // ParameterError, so a caller can tell them apart.
  if (got != want) {
    ch->logError(py::fmt("CompSeqFlxChocFile pos %d, %s, real data %s, not match", pos->value, py::repr_bytes(want),
                         py::repr_bytes(got)));
    return tessary::FileCheckErr;
  }
  ch->log(py::fmt("CompSeqFlxChocFile part[%d] %s compare success", i, item));
  return 0;
}

}  // namespace

int64_t CompSeqFlxChocFile(const Request&, const std::string& chocfilepath, const std::string& compseq_full_content,
                           int64_t) {
  auto ch = channel();
  // An empty text is one empty item, refused below, so a sequence never
  // compares nothing.
  const auto items = py::split(compseq_full_content, ";");
  File f;
  uint64_t size = 0;
  try {
    // The descriptor is released only once fdopen has succeeded, because from then on File closes
    // it. A HostError is swallowed here and leaves f null, which the test below turns into
    // FileCheckErr.
    support::Fd fd = support::open_regular(chocfilepath, size);
    f.reset(::fdopen(fd.get(), "rb"));
    if (f) fd.release();
  } catch (const support::HostError&) {
  }
  if (!f) {
    ch->log(py::fmt("CompSeqFlxChocFile open %s fail, file", chocfilepath));
    return tessary::FileCheckErr;
  }
  // Every item has to match, and the first failure ends the comparison with its own code. For
  // "0:4d5a;10:ff" the bytes 4d 5a must stand at offset 0 and ff at offset 16.
  for (size_t i = 0; i < items.size(); ++i)
    if (int64_t r = compare_item(f.get(), static_cast<int64_t>(size), i, items[i]); r != 0) return r;
  ch->log("CompSeqFlxChocFile success");
  return 0;
}

}  // namespace quillet
