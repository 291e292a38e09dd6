/*
 * Turns configured paths into native ones and moves whole files between disk and memory. Reads go
 * through OpenFile, which admits regular files only: CanOpen keeps just its verdict, ReadOpenable
 * reads the opened descriptor, and ReadHeaderFile adds a length check. The header-file functions
 * apply FsPath themselves, while OpenFile, CanOpen and ReadOpenable expect a path already
 * converted.
 */
#include "image/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/tessary.h"
#include "image/image_head.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace image {

std::string FsPath(const std::string& configured) { return support::pypath::to_native(configured); }

std::optional<support::Fd> OpenFile(const std::string& native_path) {
  support::Fd fd(::open(native_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // The type is taken from the open descriptor, not the path, so the file checked is the one that
  // gets read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return fd;
}

bool CanOpen(const std::string& native_path) { return OpenFile(native_path).has_value(); }

bool ReadOpenable(const std::string& native_path, support::Bytes& out) {
  const auto fd = OpenFile(native_path);
  if (!fd) return false;
  // Read up to the size the file had when opened.
  const support::FileIdentity id = support::identity_of(*fd, native_path);
  support::Bytes read = support::read_open(*fd, static_cast<size_t>(id.size), native_path);
  if (out.empty()) {
    out = std::move(read);
  } else {
    out.insert(out.end(), read.begin(), read.end());
  }
  return true;
}

int64_t ReadHeaderFile(const std::string& path, support::Bytes& out) {
  support::Bytes bytes;
  if (!ReadOpenable(FsPath(path), bytes)) return tessary::FileNotExistErr;
  size_t need = ImageHead::kFixedSize;
  // The reserved area sits at bytes 256 to 271; when it carries the OPTH word, its announced size
  // is added to the length the file must have.
  if (bytes.size() >= need) {
    ReservedArea area;
    area.from_bytes(std::span<const uint8_t>(bytes).subspan(256, 16));
    if (area.ReservedAreaSize != 0 && area.ReservedAreaId == OPTHRESERVEDAREAID)
      need += static_cast<size_t>(area.ReservedAreaSize);
  }
  if (bytes.size() < need) {
    Log().logError(support::py::fmt("head file %s holds %d bytes, a whole image header needs %d", path,
                                    bytes.size(), need));
    return tessary::FileCheckErr;
  }
  // Appended only after the checks, so a failure leaves out untouched; bytes beyond need are kept
  // too.
  out.insert(out.end(), bytes.begin(), bytes.end());
  return 0;
}

bool WriteHeaderFile(const std::string& path, std::span<const uint8_t> bytes) {
  try {
    support::write_file_kept(FsPath(path), bytes);
  } catch (const support::OSError&) {
    return false;
  }
  return true;
}

}  // namespace image
