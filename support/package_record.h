#pragma once
// The package an extraction read, recorded in the private area of the
// folder it extracted into ("extracted.json"): the packer's own extraction
// and a package step's both write it once the extracted files stand, and
// take the folder's record away before the first of them is written. A
// record of a package outside a run judges the package file against it.
#include <optional>
#include <string>

#include "support/bytes.h"
#include "support/files.h"

namespace support::package_record {

inline constexpr char kRecordName[] = "extracted.json";

// A package file as one reading found it: its path (its folder as the name
// walk leads to it, the name as given), identity and SHA-256.
struct Package {
  std::string path;
  FileIdentity id;
  Bytes sha256;
  bool operator==(const Package&) const = default;
};

// The path `path` as a package's record keeps it: placed_path's (absolute,
// normalised, its folders walked, a link another user can change kept as
// given).
std::string RecordedPath(const std::string& path);
// The package at `path` as it stands now: nothing when it is no regular
// file, cannot be read whole, or changed while it was read.
std::optional<Package> At(const std::string& path);
// Whether the package `now` (At) holds the package `recorded`: at its path,
// with its size and SHA-256; a copy put back holds it, whatever its identity.
bool Holds(const std::optional<Package>& now, const Package& recorded);
// The package the last extraction into folder `dir` read: nothing where no
// extraction recorded one, or the record cannot be read.
std::optional<Package> ExtractedInto(const std::string& dir);
// Written once an extraction of `p` stands in `dir` (throws).
void Record(const std::string& dir, const Package& p);
// Taken away before an extraction writes into `dir` (throws where a record
// stands and cannot be removed).
void Forget(const std::string& dir);

}  // namespace support::package_record
