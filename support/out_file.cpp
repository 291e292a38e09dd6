#include "support/out_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"

namespace support {

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path) {
  try {
    refuse_nul(path);
    path_ = pypath::to_native(path);
    if (!names_an_open_file(path_)) {
      const std::string target = replacement_target(path_);
      struct stat st {};
      const bool exists = ::stat(target.c_str(), &st) == 0;
      if (exists && S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
      if ((!exists || S_ISREG(st.st_mode)) && open_replacement(target, exists ? &st : nullptr)) return true;
    }
    open_in_place(path_);
    return true;
  } catch (const std::exception& e) {
    error_ = e.what();
    discard();
    return false;
  }
}

// A temporary beside `target` that can take the owner and group of `old`
// (the regular file there, or none); false where the file is to be written
// through its name instead.
bool OutputFile::open_replacement(const std::string& target, const struct stat* old) {
  try {
    pending_ = std::make_unique<PendingReplacement>(target, AtLink::Follow, std::string(), true);
  } catch (const OSError&) {
    if (!old) throw;
    return false;  // no temporary can be made beside the file
  }
  if (!old || pending_->keep_owner(*old)) return true;
  pending_.reset();
  return false;
}

void OutputFile::open_in_place(const std::string& name) {
  // Opened without waiting (a pipe without a reader is ENXIO), then written
  // as usual.
  Fd fd(::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) throw_os_error(errno, name);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw_os_error(errno, name);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, name);
  if (S_ISREG(st.st_mode)) {
    kept_.emplace(::memfd_create("output", MFD_CLOEXEC));
    if (kept_->get() < 0) throw_os_error(errno, name);
  }
  in_place_.emplace(std::move(fd));
}

bool OutputFile::write(std::span<const uint8_t> bytes) {
  if (failed_ || (!pending_ && !in_place_)) return false;
  try {
    if (pending_)
      write_all(pending_->fd(), bytes, path_);
    else if (kept_)
      write_all(kept_->get(), bytes, path_);
    else
      write_all_no_sigpipe(in_place_->get(), bytes, path_);
    return true;
  } catch (const std::exception& e) {
    error_ = e.what();
    failed_ = true;
    return false;
  }
}

// The kept bytes into the file at the name, in place of what it held.
void OutputFile::put_kept_bytes() {
  const int to = in_place_->get(), from = kept_->get();
  if (::ftruncate(to, 0) != 0 || ::lseek(from, 0, SEEK_SET) != 0) throw_os_error(errno, path_);
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, path_);
    if (n == 0) return;
    write_all(to, std::span<const uint8_t>(buf, static_cast<size_t>(n)), path_);
  }
}

bool OutputFile::close() {
  if (!pending_ && !in_place_) {  // never opened, or closed already
    if (error_.empty()) error_ = "output file " + path_ + " is not open";
    return false;
  }
  if (failed_) {
    discard();
    return false;
  }
  try {
    if (pending_) {
      pending_->commit(kHostFileMode);
      pending_.reset();
    } else {
      if (kept_) put_kept_bytes();
      close_checked(*in_place_, path_);
      discard();
    }
    return true;
  } catch (const std::exception& e) {
    error_ = e.what();
    failed_ = true;
    discard();
    return false;
  }
}

void OutputFile::discard() {
  pending_.reset();
  in_place_.reset();
  kept_.reset();
}

}  // namespace support
