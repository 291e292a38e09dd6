#pragma once
// File-name rules of the configuration: the tool directory, the top
// configuration file, relative paths made absolute, CJK characters in paths.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ventry.h"
#include "support/bytes.h"

namespace quillet {

// Backslashes become slashes (paths written for the other system).
std::string TransPlatPath(const std::string& p);
// b'\x01\xab' form of a byte string, for log lines.
std::string trans(const support::Bytes& s);
// The directory holding the module library (the tool directory).
std::string GetPyExeScriptDir();
std::string GetPkgCfgFileAbsDir();
std::optional<std::string> GetTopCfgFile();
// The folder of the top configuration file (absolute), if one is set.
std::optional<std::string> GetTopCfgDir();
// Sets of files a killed package run left half replaced, put right before
// a load or a burn reads them: in the private areas of the top
// configuration file's folder and of the folders of `files`, each said on
// `log`. 0, or FileCheckErr (the cause and the way out on `log`) where a
// live package run is at work there or a set cannot be put right.
int64_t RecoverKilledSets(const std::vector<std::string>& files, const std::shared_ptr<ventry::Channel>& log);
// 0, or FileNotExistErr for an empty name or one that is no readable file;
// the stored name is absolute and normalised against the working directory.
int64_t SetTopCfgFile(const std::optional<std::string>& cfgfile);
// The same, with the name it stored in `stored` on 0.
int64_t StoreTopCfgFile(const std::optional<std::string>& cfgfile, std::string& stored);
// Relative paths against the top configuration file's directory.
std::string GetImageAbsFile(const std::string& f);
// Relative paths against `dir`.
std::string ResolveImagePath(const std::string& dir, const std::string& f);
// Relative paths against the tool directory.
std::string GetDefaultAbsFile(const std::string& f);
std::string GetDefaultCfgFile();
void tryupd_chinese_stat_once();
// 1 while CJK characters in paths are forbidden, 0 once the marker file allowed them.
int64_t chk_chinese_forbid();
// A character from U+4E00 to U+9FA5 anywhere in s.
bool find_chinese_bytes(const std::string& s);

}  // namespace quillet
