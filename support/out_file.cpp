#include "support/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/errors.h"
#include "support/files.h"

namespace support {

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path) {
  try {
    refuse_nul(path);
    path_ = replacement_target(path);
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
    if (exists && !S_ISREG(st.st_mode)) {
      // Opened without waiting (a pipe without a reader is ENXIO), then
      // written as usual.
      in_place_.emplace(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      if (in_place_->get() < 0) throw_os_error(errno, path);
      const int flags = ::fcntl(in_place_->get(), F_GETFL);
      if (flags < 0 || ::fcntl(in_place_->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw_os_error(errno, path);
      return true;
    }
    pending_ = std::make_unique<PendingReplacement>(path_);
    return true;
  } catch (const std::exception& e) {
    error_ = e.what();
    in_place_.reset();
    return false;
  }
}

bool OutputFile::write(std::span<const uint8_t> bytes) {
  if (failed_ || (!pending_ && !in_place_)) return false;
  try {
    write_all(pending_ ? pending_->fd() : in_place_->get(), bytes, path_);
    return true;
  } catch (const std::exception& e) {
    error_ = e.what();
    failed_ = true;
    return false;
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
      close_checked(*in_place_, path_);
      in_place_.reset();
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
}

}  // namespace support
