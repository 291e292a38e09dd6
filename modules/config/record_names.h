#pragma once
// The parameter records this module fills and reads, by their short names.
#include "args/args.h"
#include "args/cfg_diff.h"
#include "args/defaults.h"
#include "args/host_records.h"
#include "args/ld_call_para.h"
#include "args/record_log.h"
#include "args/rst2dld_info.h"
#include "args/section_records.h"
#include "args/trans_para.h"
#include "args/wrap_call_ctx.h"

namespace quillet {
using args::Args;
using args::CfgDiffCls;
using args::channel;
using args::DldInfoClass;
using args::EmbedUsbDefPid;
using args::EmbedUsbDefVid;
using args::kDefaultApFlashSize;
using args::FlxFLNotExistErrInfo;
using args::kDefaultMaxPreambleCnt;
using args::LdCallParaClass;
using args::LineConfig;
using args::LinePara;
using args::PackageInfo;
using args::QueryAgDldClass;
using args::Rst2DldInfoClass;
using args::StorageCfg;
using args::SubSelInfo;
using args::TAgimg;
using args::TBl2img;
using args::TBlimg;
using args::TControl;
using args::TCPSysimg;
using args::Tconfig;
using args::TFleximg;
using args::TPkgFlximg;
using args::TPreLoadPara;
using args::TransParaClass;
using args::TransSubAParaClass;
using args::TrAssoParaClass;
using args::TResidentImg;
using args::TSecurity;
using args::TSysimg;
using args::WrapCallCtxClass;
}  // namespace quillet
