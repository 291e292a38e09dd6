#pragma once
// The section steps of a load, in the order the load runs them. Each reads
// the parsed configuration into the load's records (its context's); the
// int64_t ones return 0 or the result code that ends the load.
#include <cstdint>

#include "config/load_ctx.h"
#include "support/ini.h"

namespace quillet {

// Section "config": the production lines and the three serial rates.
int64_t LoadLineCfg(const LoadCtx& ctx);
// Section "security", on a record made anew.
void LoadSecurityCfg(const LoadCtx& ctx);
// Sections "agentboot" and "bootloader".
int64_t LoadAgBlImgCfg(const LoadCtx& ctx);
// Sections "bootld2", "system" and "cp_system".
int64_t LoadBl2SysCpImgCfg(const LoadCtx& ctx);
// Section "control": board reset, detection and trace.
void LoadRstDetTrcCfg(const LoadCtx& ctx);
// Sections "test" and "control": link timing, protocol test, download features.
void LoadLinkDldCfg(const LoadCtx& ctx);
// Section "control": secure download, ROM versions, automatic mode.
int64_t LoadSecDldRomVerCfg(const LoadCtx& ctx);
// Section "control": assist port, download-upgrade and run-time control,
// burn protection.
void LoadAssistRtCtlCfg(const LoadCtx& ctx);
// Section "config": the host's port filter.
int64_t LoadPortFilterCfg(const LoadCtx& ctx);

}  // namespace quillet
