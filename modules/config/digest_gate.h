#pragma once
// The digest of the top configuration file kept in "cfg.digest" in the tool
// directory, and the log gating it drives: a new or changed configuration is
// always logged; an unchanged one at most once per process, and only when the
// digest file is more than 100 seconds old.
#include <optional>
#include <string>

#include "support/bytes.h"

namespace quillet {

// The stored digest (possibly empty); nullopt when missing or unreadable.
std::optional<support::Bytes> GetHisDigest();
// SHA-256 of the configuration bytes that were parsed.
support::Bytes GetCurDigest(const support::Bytes& cfg_bytes);
// SHA-256 of a configuration file; nullopt when it cannot be read (missing,
// not a regular file, larger than a configuration may be).
std::optional<support::Bytes> GetCurDigestOfFile(const std::string& cfgfile);
// Stores the digest through a temporary file and a rename; failures are logged only.
void UpdateNewDigest(const support::Bytes& digest);
// 1 when an unchanged configuration should be logged again, else 0.
int64_t ChkDgstTmLogNeed();
// Switches the module's channel on or off for the reading of the sections.
// true when the configuration is new or changed: the caller stores its digest
// once the load has succeeded, so a failed load is logged again next time.
bool GateLogByDigest(const support::Bytes& cur);

}  // namespace quillet
