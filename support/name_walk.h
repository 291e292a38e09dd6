#pragma once
// A file name judged whole: walked one component at a time from a folder's
// descriptor, never by the kernel's own following. A symbolic link is
// followed only where its owner is the host's user or root and the folder
// holding it is one no other user can change (its owner the host's user or
// root, and not writable by group or others unless sticky); any other link
// on the way is refused (EACCES). The walk ends at the folder holding the
// last component, kept open, so that what is done at the name is done there.
#include <optional>
#include <string>
#include <sys/stat.h>

#include "support/fd.h"

namespace support {

// What the walk does with a link standing at the last component: follows it
// under the rule, or keeps it as what stands at the name.
enum class LastLink { Follow, Keep };

struct WalkedName {
  Fd dir{-1};           // the folder holding the name (O_PATH)
  std::string folder;   // that folder's path as walked, for messages and temporaries
  std::string leaf;     // the name inside it
  std::string shown;    // the name as given
  // What stands at the leaf, not followed; nothing when the name is free.
  std::optional<struct stat> found;
  // The leaf was reached through a link standing at the last component.
  bool through_link = false;
  // The name is one of the host's own descriptors (/dev/stdout, /dev/fd/N,
  // /proc/self/fd/N): a copy of it as it stood at the walk, and its number.
  std::optional<Fd> descriptor;
  int descriptor_number = -1;

  std::string path() const;  // folder + leaf
};

// OSError (errno, the name) when a component is missing (the last one may
// be), is no folder, may not be searched, or is a link the rule refuses; a
// descriptor name whose descriptor is closed is EBADF.
WalkedName walk_name(const std::string& path, LastLink last = LastLink::Follow);
// The folder `path` names, walked as walk_name does, open (O_PATH).
Fd walk_folder(const std::string& path);
// The path `path` leads to, walked as walk_name does (normalised; the
// links followed replaced by what they name).
std::string walked_path(const std::string& path);
// The absolute path of the name `path` names, its folders walked as
// walk_name walks them (a ".." taken in the folder the walk reached there,
// the links followed replaced by what they name, normalised), its last
// component kept as it stands (a link there not followed); folders not made
// yet are kept as named. Where the folders cannot be walked (no folder, a
// link the rule refuses), `path` normalised as text.
std::string placed_path(const std::string& path);
// The folder `path`, walked as walk_folder does, with each folder missing on
// the way made (0755 less the umask) in the folder walked before it.
Fd make_folders(const std::string& path);
// The file `path` names, walked as walk_name does with the last link kept
// (a link at the name is never opened through: ELOOP), opened in its folder
// with `flags` (a new one, with O_CREAT, takes `mode` less the umask).
Fd open_walked(const std::string& path, int flags, mode_t mode);
// The file the walk found at `name`, opened in its folder with `flags` (a
// link there not followed): ENOENT where none was found, ESTALE where the
// name holds another file now.
Fd open_found(const WalkedName& name, int flags);
// Whether a link (`link`) standing in `folder` is followed.
bool link_trusted(const struct stat& link, const struct stat& folder);

}  // namespace support
