#include "image/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/tessary.h"
#include "image/image_head.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace image {

std::string FsPath(const std::string& configured) { return support::pypath::to_native(configured); }

namespace {

// A descriptor open for reading a regular file, or -1.
int open_file(const std::string& native_path, struct stat& st) {
  int fd = ::open(native_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool CanOpen(const std::string& native_path) {
  struct stat st {};
  int fd = open_file(native_path, st);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ReadOpenable(const std::string& native_path, support::Bytes& out) {
  struct stat st {};
  int fd = open_file(native_path, st);
  if (fd < 0) return false;
  // Read up to the size the file had when opened.
  const size_t start = out.size(), want = static_cast<size_t>(st.st_size);
  out.resize(start + want);
  size_t done = 0;
  while (done < want) {
    ssize_t n = ::read(fd, out.data() + start + done, want - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      out.resize(start);
      support::throw_os_error(err, native_path);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(start + done);
  ::close(fd);
  return true;
}

int64_t ReadHeaderFile(const std::string& path, support::Bytes& out) {
  support::Bytes bytes;
  if (!ReadOpenable(FsPath(path), bytes)) return tessary::FileNotExistErr;
  size_t need = ImageHead::kFixedSize;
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
  out.insert(out.end(), bytes.begin(), bytes.end());
  return 0;
}

bool WriteHeaderFile(const std::string& path, std::span<const uint8_t> bytes) {
  try {
    support::write_file_atomic(FsPath(path), bytes);
  } catch (const support::OSError&) {
    return false;
  }
  return true;
}

}  // namespace image
