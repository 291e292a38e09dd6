// Appended resident images: every further section that holds
// "appended_resident_idx", ordered by that index.
#include <algorithm>

#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/cfg_sections_util.h"
#include "config/paths.h"
#include "config/state.h"
#include "product/loader_sections.h"
#include "support/files.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;
using sections::has;

// Sections in file order, "DEFAULT" first, less the fixed ones.
std::vector<std::string> candidate_sections(const IniDocument& conf) {
  // The default section is added by hand at the front, ahead of those from sections(). It passes
  // through the same filter, so it can be dropped like the others.
  std::vector<std::string> names = {std::string(IniDocument::kDefaultSection)};
  for (auto& s : conf.sections()) names.push_back(s);
  const auto& filter = state().nonapnd_resimg_sect_filterset;
  std::erase_if(names, [&](const std::string& s) { return filter.count(s) != 0; });
  return names;
}

// A result of 1 makes decide_loadskip skip every appended image, whatever the image's own loadskip
// says.
int64_t precfg_loadskip(const IniDocument& conf) {
  if (!has(conf, corrand::kSectControl, "precfg_apnd_res_loadskip")) return 0;
  const int64_t v = sections::read_num(conf, corrand::kSectControl, "precfg_apnd_res_loadskip", 0, "bool");
  channel()->logDebug(py::fmt("LoadAppendResImgs precfg_apndres_loadskip_val %d", v));
  return v;
}

// Step 6.5: the file, required to read.
int64_t read_file(const LoadCtx& ctx, TResidentImg& r) {
  const IniDocument& conf = ctx.conf;
  const std::string& s = r.resimg_name;
  // A missing key and a value that cannot be read both end as nullopt and get the same error.
  auto path = has(conf, s, "filepath") ? sections::try_text(conf, s, "filepath") : std::nullopt;
  if (!path) {
    channel()->logError(py::fmt("invalid config, [%s]filepath not configured or unreadable", s));
    return tessary::ParameterError;
  }
  r.filepath = ctx.ImagePath(s, "filepath", TransPlatPath(*path));
  return 0;
}

// Step 6.6, after the skip decision: an image that is listed and not skipped
// is burned, so it must name its address (an absent one would be AP offset 0).
int64_t read_addr(const IniDocument& conf, TResidentImg& r) {
  // Needs filepath and loadskip to be set already, so read_file and decide_loadskip must run
  // first. An image with loadskip 1, or one whose file does not exist, may leave out its address.
  const bool burned = r.loadskip == 0 && support::is_regular_file(r.filepath.value_or(""));
  std::optional<int64_t> addr;
  if (int64_t ret = sections::read_burnaddr(conf, r.resimg_name, addr, burned); ret != 0) return ret;
  if (addr) r.burnaddr = *addr;
  return 0;
}

// Step 6.7.
void decide_loadskip(const LoadCtx& ctx, int64_t precfg, TResidentImg& r) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  const std::string& s = r.resimg_name;
  // The global setting wins and the section's own key is then not read. Names of skipped images
  // are also collected in apndresimg_loadskip_set.
  if (precfg == 1) {
    r.loadskip = 1;
    ctx.rec.apndresimg_loadskip_set.insert(s);
    ch->logDebug(py::fmt("LoadAppendResImgs, precfg  %s loadskip", s));
  } else if (has(conf, s, "loadskip")) {
    r.loadskip = sections::read_num(conf, s, "loadskip", 0, "bool");
    if (r.loadskip == 1) {
      ctx.rec.apndresimg_loadskip_set.insert(s);
      ch->logDebug(py::fmt("LoadAppendResImgs,  %s loadskip", s));
    }
  } else {
    r.loadskip = 0;
  }
}

// Steps 6.3 to 6.11 for one resident section; 0 also when the image is left out.
int64_t load_resident(const LoadCtx& ctx, const std::string& s, int64_t precfg) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  // The fallback of -1 lies outside the accepted range, so 0 remains usable as a real index.
  const int64_t idx = sections::read_num(conf, s, "appended_resident_idx", -1, "int");
  if (idx < 0) {
    ch->logError(py::fmt("LoadAppendResImgs cur_sect_key %s, appended_resident_idx  not valid", s));
    return tessary::ParameterError;
  }
  TResidentImg r;
  r.resimg_name = s;
  if (int64_t ret = read_file(ctx, r); ret != 0) return ret;
  decide_loadskip(ctx, precfg, r);
  if (int64_t ret = read_addr(conf, r); ret != 0) return ret;
  r.appended_resident_idx = idx;
  if (has(conf, s, "storage_type")) {
    r.opt_storage_type_str = sections::read_text(conf, s, "storage_type");
    // A storage_type that is present but empty is accepted and stays empty; only a missing key is
    // filled in with the AP type.
    if (r.opt_storage_type_str != args::StorTpStrAp && !r.opt_storage_type_str.empty()) {
      ch->logError(py::fmt("LoadAppendResImgs not support opt_storage_type_str %s ", r.opt_storage_type_str));
      return tessary::ParameterError;
    }
  } else {
    r.opt_storage_type_str = args::StorTpStrAp;
  }
  r.bindtype = r.resimg_name;
  // An image that is not valid is logged and left out without failing the load. Its name may still
  // be in apndresimg_loadskip_set, which was filled earlier.
  if (r.valid() != 1) {
    ch->logError(py::fmt("LoadAppendResImgs, invalid config, [%s]filepath:%s", s, *r.filepath));
    return 0;
  }
  ctx.rec.appended_resimg_list.push_back(r);
  return 0;
}

}  // namespace

// Tests only that the key is there. A section with an unusable index still counts as a resident
// image, and load_resident then refuses it.
int64_t TstMatchApndResImgSect(const IniDocument& conf, const std::string& cur_sect_key) {
  return has(conf, cur_sect_key, "appended_resident_idx") ? 1 : 0;
}

// Rebuilds the list and the skip set from scratch, so a repeated load does not add to old entries.
// An error in one section returns at once and leaves the list partly filled and unsorted.
int64_t LoadAppendResImgs(const Request&, const LoadCtx& ctx) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  StateRecords& st = ctx.rec;
  ch->log("LoadAppendResImgs entry");
  const auto candidates = candidate_sections(conf);
  st.appended_resimg_list = {};
  st.apndresimg_loadskip_set = {};
  const int64_t precfg = precfg_loadskip(conf);
  std::vector<std::string> unknown;
  for (const std::string& s : candidates) {
    // These sections are passed over before the index test, so they are neither loaded as images
    // nor reported as unknown.
    if (s.starts_with("flexfile") || s.starts_with("pkgflx")) continue;
    if (TstMatchApndResImgSect(conf, s) != 1) {
      unknown.push_back(s);
      continue;
    }
    if (int64_t r = load_resident(ctx, s, precfg); r != 0) return r;
  }
  // Equal indexes are not refused here, and the stable sort keeps them in file order: sections a,
  // b and c with indexes 2, 1 and 2 end up as b, a, c.
  std::stable_sort(st.appended_resimg_list.begin(), st.appended_resimg_list.end(),
                   [](const TResidentImg& a, const TResidentImg& b) {
                     return a.appended_resident_idx < b.appended_resident_idx;
                   });
  // Sections without an index are only warned about, all in one line, and do not change the
  // result.
  if (!unknown.empty()) ch->logWarn(py::fmt("LoadAppendResImgs unknown_sectkey_list %s", py::repr_list(unknown)));
  return 0;
}

}  // namespace quillet
