#pragma once
// The body bytes of the image files of one installed set, held once per file
// while it is unchanged. A file is known by its identity and size as read
// (device, inode, size, modification time): one written again or replaced
// since is read again. Bytes once read never change; they are held as long
// as a descriptor or a copy prepared from one holds them.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/bytes.h"
#include "support/files.h"
#include "support/process_lock.h"

namespace image {

class BodyStore {
 public:
  // The whole file at `native_path`, up to the size it had when opened:
  // the bytes held for that file when it is unchanged, else read now (and
  // held when the file did not change while being read). Null when it
  // cannot be opened as a file; a failing read throws OSError.
  std::shared_ptr<const support::Bytes> Read(const std::string& native_path);

 private:
  support::ProcessMutex mutex_;
  std::map<support::FileIdentity, std::weak_ptr<const support::Bytes>> held_;
};

}  // namespace image
