/*
 * Ties an extraction folder to the exact package file it came from, by path, size and SHA-256. At
 * reads a package file into a Package, Record stores that as JSON in the folder's private area,
 * and ExtractedInto reads it back for Holds to compare with a fresh At. Forget comes before an
 * extraction writes and Record after it, so an interrupted one leaves no record. Reading failures
 * give an empty result, while Record and Forget throw.
 */
#include "support/package_record.h"

#include <unistd.h>

#include <cerrno>
#include <span>
#include <utility>

#include "support/digest.h"
#include "support/errors.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/name_walk.h"
#include "support/pypath.h"
#include "support/site_area.h"

namespace support::package_record {
namespace {

namespace pp = pypath;

std::string record_of(const std::string& dir) { return pp::join(site_area::Of(pp::to_native(dir)), kRecordName); }

}  // namespace

std::string RecordedPath(const std::string& path) {
  return path.empty() ? path : placed_path(path);
}

std::optional<Package> At(const std::string& path) {
  const FileIdentity before = identity_at(path);
  if (before == FileIdentity{} || !is_regular_file(path)) return std::nullopt;
  try {
    uint64_t count = 0;
    Bytes sha = digest_file(DigestAlg::Sha256, path, &count);
    // A file that grew, shrank or was replaced during the read gives nothing, so a digest is never
    // paired with an identity it doesn't belong to.
    if (count != static_cast<uint64_t>(before.size) || identity_at(path) != before) return std::nullopt;
    return Package{RecordedPath(path), before, std::move(sha)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool Holds(const std::optional<Package>& now, const Package& recorded) {
  return now && now->path == recorded.path && now->id.size == recorded.id.size && now->sha256 == recorded.sha256;
}

std::optional<Package> ExtractedInto(const std::string& dir) {
  const std::string path = record_of(dir);
  if (!is_regular_file(path)) return std::nullopt;
  try {
    const Json doc = Json::parse(read_text_file(path, 1 << 16));
    auto number = [&](const char* key) { return std::stoll(doc.get(key).as_string()); };
    // Device and inode numbers can use all 64 bits, where stoll would throw; text that is no
    // number throws too and ends as no record.
    auto unsigned_number = [&](const char* key) { return static_cast<uint64_t>(std::stoull(doc.get(key).as_string())); };
    Package p;
    p.path = doc.get("path").as_string();
    p.id = {unsigned_number("dev"), unsigned_number("ino"), number("size"), number("mtime_ns"), number("ctime_ns")};
    p.sha256 = from_hex(doc.get("sha256").as_string());
    return p;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void Record(const std::string& dir, const Package& p) {
  Json doc = Json::object();
  doc.add("path", Json::string(p.path));
  // Numbers are stored as decimal strings, size 4096 as "4096", because ExtractedInto reads each
  // with as_string; keys must match there.
  for (auto [key, value] : {std::pair<const char*, std::string>{"dev", std::to_string(p.id.dev)},
                            {"ino", std::to_string(p.id.ino)},
                            {"size", std::to_string(p.id.size)},
                            {"mtime_ns", std::to_string(p.id.mtime_ns)},
                            {"ctime_ns", std::to_string(p.id.ctime_ns)}})
    doc.add(key, Json::string(value));
  doc.add("sha256", Json::string(to_hex(p.sha256)));
  site_area::Make(pp::to_native(dir));
  const std::string text = doc.print();
  write_file_atomic(record_of(dir), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0644);
}

void Forget(const std::string& dir) {
  const std::string path = record_of(dir);
  // Either errno means no record stands there, so a first extraction or a repeated call succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) throw_os_error(errno, path);
}

}  // namespace support::package_record
