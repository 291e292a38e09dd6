#include "support/out_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/errors.h"
#include "support/files.h"
#include "support/name_walk.h"
#include "support/pypath.h"

namespace support {

namespace {

// Opened for writing without waiting (a pipe without a reader is ENXIO) and
// without emptying anything.
constexpr int kWriteOpen = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Whether this process holds the file `st` open for writing.
bool held_for_writing(const struct stat& st) {
  for (int fd : descriptors_where([&](const struct stat& at) { return same_file(at, st); }))
    if (open_for_writing(fd)) return true;
  return false;
}

}  // namespace

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::span<const dev_t> ports) {
  try {
    discard();
    failed_ = false;
    refuse_nul(path);
    path_ = pypath::to_native(path);
    decide(ports);
    return true;
  } catch (const std::exception& e) {
    error_ = e.what();
    discard();
    return false;
  }
}

void OutputFile::decide(std::span<const dev_t> ports) {
  WalkedName name = walk_name(path_);
  if (name.descriptor) return open_descriptor(std::move(*name.descriptor), ports);
  if (!name.found) {
    // a link that leads nowhere makes nothing
    if (name.through_link) throw_os_error(ENOENT, path_);
    pending_ = std::make_unique<PendingReplacement>(name, std::string(), 0666);
    kind_ = Kind::New;
    return;
  }
  const struct stat& st = *name.found;
  if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path_);
  if (!S_ISREG(st.st_mode)) {
    // a port's open and close toggle its modem lines (a board's reset and
    // boot pins on many stations): judged from the walk's stat, never opened
    refuse_port(st, ports, path_);
    if (serial_device(st)) throw_os_error(EBUSY, path_);
    return write_as_it_comes(open_found(name, kWriteOpen), Kind::Stream);
  }
  refuse_unwritable(name);
  // what a link of the host's leads to, or what the host writes itself, keeps its inode
  if (name.through_link || held_for_writing(st)) return write_in_place(open_found(name, kWriteOpen));
  open_regular_file(name);
}

// The host's own descriptor (a copy of it), which must be open for writing.
void OutputFile::open_descriptor(Fd fd, std::span<const dev_t> ports) {
  if (!open_for_writing(fd.get())) throw_os_error(EBADF, path_);
  refuse_port(fd.get(), ports, path_);
  fd_.emplace(std::move(fd));
  kind_ = Kind::Descriptor;
}

void OutputFile::open_regular_file(const WalkedName& name) {
  // opened for its attributes: for reading, or where only writing is let, so
  Fd file = [&] {
    try {
      return open_found(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } catch (const OSError& e) {
      if (e.error_number != EACCES) throw;
      return open_found(name, kWriteOpen);
    }
  }();
  if (!open_replacement(name, file)) write_in_place(open_found(name, kWriteOpen));
}

// A temporary beside the name that takes the owner and group of the file
// found; false where the file is to be written in place instead.
bool OutputFile::open_replacement(const WalkedName& name, const Fd& file) {
  try {
    pending_ = std::make_unique<PendingReplacement>(name, std::string(), 0600);
  } catch (const OSError&) {
    return false;  // no temporary can be made beside the file
  }
  if (!pending_->keep_owner(*name.found)) {
    pending_.reset();
    return false;
  }
  attrs_ = attributes_of(file.get(), path_);
  found_ = *name.found;
  kind_ = Kind::Replace;
  return true;
}

void OutputFile::write_in_place(Fd fd) {
  // The close reserves the new length before the first old byte goes.
  if (::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, 1) != 0 && (errno == EOPNOTSUPP || errno == ENOSYS))
    throw_os_error(errno, path_);
  kept_.emplace(::memfd_create("output", MFD_CLOEXEC));
  if (kept_->get() < 0) throw_os_error(errno, path_);
  fd_.emplace(std::move(fd));
  kind_ = Kind::InPlace;
}

void OutputFile::write_as_it_comes(Fd fd, Kind kind) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw_os_error(errno, path_);
  fd_.emplace(std::move(fd));
  kind_ = kind;
}

bool OutputFile::write(std::span<const uint8_t> bytes) {
  if (failed_ || kind_ == Kind::None) return false;
  try {
    if (pending_)
      write_all(pending_->fd(), bytes, path_);
    else if (kept_)
      write_all(kept_->get(), bytes, path_);
    else
      write_all_no_sigpipe(fd_->get(), bytes, path_);
    return true;
  } catch (const std::exception& e) {
    error_ = e.what();
    failed_ = true;
    return false;
  }
}

// The kept bytes into the file at the name, in place of what it held: room
// for all of them first, so that no old byte goes unless all new ones fit.
void OutputFile::put_kept_bytes() {
  const int to = fd_->get(), from = kept_->get();
  struct stat st {};
  if (::fstat(from, &st) != 0) throw_os_error(errno, path_);
  if (st.st_size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0) throw_os_error(errno, path_);
  if (::lseek(from, 0, SEEK_SET) != 0 || ::lseek(to, 0, SEEK_SET) != 0) throw_os_error(errno, path_);
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, path_);
    if (n == 0) break;
    write_all(to, std::span<const uint8_t>(buf, static_cast<size_t>(n)), path_);
  }
  if (::ftruncate(to, st.st_size) != 0 || ::fsync(to) != 0) throw_os_error(errno, path_);
}

void OutputFile::commit() {
  switch (kind_) {
    case Kind::New:
      pending_->commit_onto(nullptr);
      break;
    case Kind::Replace:
      give_attributes(pending_->fd(), attrs_, path_);
      if (::fchmod(pending_->fd(), found_.st_mode & 07777) != 0) throw_os_error(errno, path_);
      pending_->commit_onto(&found_);
      break;
    case Kind::InPlace:
      put_kept_bytes();
      [[fallthrough]];
    default:
      close_checked(*fd_, path_);
  }
}

bool OutputFile::close() {
  if (kind_ == Kind::None) {  // never opened, or closed already
    if (error_.empty()) error_ = "output file " + path_ + " is not open";
    return false;
  }
  if (failed_) {
    discard();
    return false;
  }
  try {
    commit();
    discard();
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
  fd_.reset();
  kept_.reset();
  kind_ = Kind::None;
}

}  // namespace support
