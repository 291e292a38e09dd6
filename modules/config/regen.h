#pragma once
// Rewriting config.ini: item edits on a parsed configuration, the sections a
// package run regenerates forwards or takes back, and the writers that store
// the result through a temporary file beside the configuration.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "args/args.h"
#include "config/args_fields.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/ini.h"
#include "config/record_names.h"

namespace quillet {

using support::IniDocument;

// Item edits. Answers are 1 or 0.
int64_t RegenItemTestAndSetVal(IniDocument& cf, const std::string& section_x, const std::string& key_x,
                               const std::string& val_x);
// The same with the value as stored text ("%%" for a percent sign), compared
// as stored.
int64_t RegenItemTestAndSetRaw(IniDocument& cf, const std::string& section_x, const std::string& key_x,
                               const std::string& raw_x);
int64_t RegenItemTestMiss(const IniDocument& cf, const std::string& section_x, const std::string& key_x);
int64_t RegenItemChkRegened(const IniDocument& cf, const std::string& section_x, const std::string& key_x);
int64_t RegenChkCfgRegened(const Request& args, const IniDocument& cf);

// The state item [package_info] pkg_inicfg_regened_state from the run's record.
int64_t RegenRegenerateStateCfg(const Request& args, IniDocument& cf);
int64_t BwdGenStateCfg(const Request& args, IniDocument& cf);

// forbid_burn_imgbl1 == 1 requires blloadskip != 0; 0 or ParameterError.
int64_t ForbidBl1CoherentChk(const IniDocument& base_or_top_cf);
int64_t BaseIniCoherentChk(const IniDocument& basecf);
int64_t FwdGenIniCoherentChk(const IniDocument& cf);
int64_t BwdGenIniCoherentChk(const IniDocument& cf);

// The resident image sections of cf, in its order: every section but the
// fixed ones that holds appended_resident_idx.
std::vector<std::string> ApndResImgSects(const IniDocument& cf);

// Sections of the run's record written into cf.
int64_t RegenRESCfg(const Request& args, IniDocument& cf, const std::string& section_x);
int64_t RegenApdnResImgs(const Request& args, IniDocument& cf);
int64_t RegenCfgPkgFlxs(const Request& args, IniDocument& cf);
int64_t BwdClearPkgFlxs(const Request& args, IniDocument& cf);
// Removes the resident image sections a forward run left in cf.
int64_t BwdClearApndResImgs(const Request& args, IniDocument& cf);

// The writers of the top configuration file. 0, FileNotExistErr or the code
// of the first step that failed; file errors raise OSError.
int64_t FwdGenCfgFile(const Request& args);
int64_t BwdGenCfgFile(const Request& args);
int64_t PrSelGenCfgfile(Args& args);
// Chooses the writer from the run's phase, step, sync mode and roll-back mark.
int64_t RegenCfgFile(Args& args);
// What the writers read of a host's own record beyond a command's request
// fields, when the record carries it (the command's copy fills the rest).
std::span<const RequestField> RegenRecordFields();

// The product-selection generation into cf (items of [package_info], the
// product's base file, its overwrite file and storage item).
int64_t PrSelGenProdSelCfg(Args& args, IniDocument& cf);

// Writes cf over `cfgfile` through a temporary file of its own in the
// folder's private area and a rename, keeping the
// file's permission bits; a read-only file is refused. A symbolic link is
// followed: its final target is replaced, the link kept. The old file stays
// whole when anything fails. `check`, when given, sees the walk's find
// first (and throws where it is not to be written); `placing`, when given,
// learns the new file (its path as walked, its device and inode) before it
// is put in place, and may throw to leave the old file there.
struct CfgFileId {
  std::string path;
  uint64_t dev = 0, ino = 0;
};
using CfgPlacing = std::function<void(const CfgFileId& file)>;
void StoreCfgFile(const IniDocument& cf, const std::string& cfgfile);
void StoreCfgBytes(std::span<const uint8_t> text, const std::string& cfgfile, const support::WalkCheck& check = {},
                   const CfgPlacing& placing = {});
// A check for StoreCfgBytes: the name leads to the file `file` still (the
// one `which` names); a name that leads to another file now is refused
// (ValueError saying what it leads to), nothing written.
support::WalkCheck OnlyOnto(const std::string& cfgfile, const CfgFileId& file, const std::string& which);
// config.ini as a put-back keeps it: its bytes, read through the walk its
// writers take (a link another user can change refused as they refuse it),
// the file read, and when it was read among this process's writes of
// config.ini. Throws.
struct KeptCfg {
  support::Bytes bytes;
  CfgFileId file;
  uint64_t seq = 0;
};
KeptCfg ReadCfgToKeep(const std::string& cfgfile, uint64_t max_size);
// `kept.bytes` written back at `cfgfile` as StoreCfgBytes writes them, only
// onto the file read or the one a writer of this process put in its place
// since (a rewrite replaces the file whole): a name that leads to another
// file now is refused (ValueError naming both), nothing written.
void PutBackCfgBytes(const KeptCfg& kept, const std::string& cfgfile);

// The product selection's rewrite of config.ini, for the next load of the
// whole set to judge: StoreCfgFile() after keeping config.ini as it stood
// in the private area of its folder, with a record of what the rewrite
// wrote (the rewritten lines that name the product, the digests of the
// file written and of the file kept, the file written).
void StoreProductRewrite(const IniDocument& cf, const std::string& cfgfile);
struct ProductRewrite {
  std::string cfg, dir, record, kept, kept_sha256, lines;
  CfgFileId written;
};
// The record of the top configuration file's rewrite, while config.ini is
// the file it wrote (a record that no longer holds goes). Throws when the
// record cannot be read.
std::optional<ProductRewrite> PendingProductRewrite();
void ForgetProductRewrite(const ProductRewrite& p);
// The copy kept of config.ini; throws when it is not the file kept.
support::Bytes KeptConfig(const ProductRewrite& p);
// Throws (ValueError, or the walk's OSError) unless config.ini's name leads
// to the file the rewrite wrote still, the only one to put back onto.
void CheckProductRewriteFile(const ProductRewrite& p);
// config.ini put back whole from `kept`, the record gone: only onto the
// file the rewrite wrote (as CheckProductRewriteFile() judges it).
void PutBackProductRewrite(const ProductRewrite& p, const support::Bytes& kept);

}  // namespace quillet
