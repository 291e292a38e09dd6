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
  // the bytes held for that file when it is unchanged, else read now and
  // held. A file that changes while it is read is read once more; null when
  // it cannot be opened as a file or will not hold still; a failing read
  // throws OSError.
  std::shared_ptr<const support::Bytes> Read(const std::string& native_path);

 private:
  using Held = std::map<support::FileIdentity, std::weak_ptr<const support::Bytes>>;
  // Under mutex_: the map, made new (the old one left as it stood) in a
  // forked child, which may have caught another thread changing it.
  Held& held();

  support::ProcessMutex mutex_;
  support::ForkStamp fresh_;
  Held held_;
};

}  // namespace image
