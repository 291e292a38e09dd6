#pragma once
// Files a package run never removes or replaces: the package, the packer,
// the configuration and the site's product file, the key files and, when
// asked, the files the run's copies are there to replace (the configured
// images and the package's own product file, an XPKGD image). A file is
// matched by identity, so another name of it (a hard link, a symbolic link
// and what it names) counts too.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "args/args.h"

namespace vantrel {

class GuardedFiles {
 public:
  GuardedFiles(const quillet::Args& args, bool images);
  // Whether the file standing at `path` (not followed) is one of them.
  bool holds(const std::string& path) const;

 private:
  struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
  };
  std::vector<FileId> ids_;
};

// A copy's target that is a guarded file (the images aside: a copy's
// purpose may be to replace one) gives an error line and FileCheckErr;
// anything else 0.
int64_t RefuseGuardedTarget(const quillet::Args& args, const char* op, const std::string& target);

}  // namespace vantrel
