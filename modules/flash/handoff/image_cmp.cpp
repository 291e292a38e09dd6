// Comparison of an image-list set reloaded while lines run with the
// published lists: the reload is accepted only when both describe the same
// images.
#include "common/tessary.h"
#include "flash/handoff/module_helpers.h"
#include "flash/handoff/image_build.h"
#include "support/console.h"
#include "support/pytext.h"

namespace torvane {

using support::py::fmt;

namespace {

// Deliberately outside std::exception: it carries no text, because the difference is logged before
// the throw, and handlers for real failures do not catch it.
struct Mismatch {};

// Does not return, so the first difference ends the whole comparison and later ones go unlogged.
void unmatch(const std::string& text) {
  ModLog()->logError(text);
  throw Mismatch{};
}

// The published value is printed first and the reloaded one second, in every message.
void cmp_text(const char* msg, const std::string& pub, const std::string& cur) {
  if (pub != cur) unmatch(fmt(msg, pub, cur));
}

// The message chooses the number format: burn addresses are printed in hexadecimal.
void cmp_int(const char* msg, int64_t pub, int64_t cur) {
  if (pub != cur) unmatch(fmt(msg, pub, cur));
}

// Must run before the entries are paired, since cmp_list indexes both lists with the length of the
// published one.
void cmp_len(const char* msg, const ImageList& pub, const ImageList& cur) {
  if (pub.size() != cur.size()) unmatch(fmt(msg, static_cast<int64_t>(pub.size()), static_cast<int64_t>(cur.size())));
}

// The head path is compared only for main images; resident and fixed-file flexible images are
// built with an empty one.
void cmp_main(const image::ImageInfo& p, const image::ImageInfo& n) {
  cmp_text("InitLdMUIAsynCompare headpath , %s,%s unmatch", p.headpath(), n.headpath());
  cmp_text("InitLdMUIAsynCompare bodypath , %s,%s unmatch", p.bodypath(), n.bodypath());
  cmp_text("InitLdMUIAsynCompare imgtype , %s,%s unmatch", p.imgtype, n.imgtype);
  cmp_int("InitLdMUIAsynCompare burnaddr , 0x%x,0x%x unmatch", p.burnaddr, n.burnaddr);
  cmp_text("InitLdMUIAsynCompare bindtype , %s,%s unmatch", p.bindtype, n.bindtype);
  cmp_text("InitLdMUIAsynCompare opt_storage_type_str , %s,%s unmatch", p.opt_storage_type_str, n.opt_storage_type_str);
}

// The alias is compared as well, because the build sets it separately from the image type.
void cmp_resident(const image::ImageInfo& p, const image::ImageInfo& n) {
  cmp_text("InitLdMUIAsynCompare resimg bodypath , %s,%s unmatch", p.bodypath(), n.bodypath());
  cmp_text("InitLdMUIAsynCompare resimg imgtype , %s,%s unmatch", p.imgtype, n.imgtype);
  cmp_text("InitLdMUIAsynCompare resimg alias_imgtype , %s,%s unmatch", p.alias_imgtype, n.alias_imgtype);
  cmp_int("InitLdMUIAsynCompare resimg burnaddr ,0x%x,0x%x unmatch", p.burnaddr, n.burnaddr);
  cmp_text("InitLdMUIAsynCompare resimg bindtype , %s,%s unmatch", p.bindtype, n.bindtype);
  cmp_text("InitLdMUIAsynCompare resimg opt_storage_type_str , %s,%s unmatch", p.opt_storage_type_str,
           n.opt_storage_type_str);
}

// Both descriptors must have a choice list, even an empty one, as the pointers are followed
// untested. Items are paired by position: the pairs (a, x), (b, y) against (b, y), (a, x) already
// fail at item 0, element 0.
void cmp_choices(const image::ImageInfo& p, const image::ImageInfo& n) {
  const auto& pc = *p.flx_choice_item_list;
  const auto& nc = *n.flx_choice_item_list;
  if (pc.size() != nc.size())
    unmatch(fmt("InitLdMUIAsynCompare flex choice item list , %d,%d unmatch", static_cast<int64_t>(pc.size()),
                static_cast<int64_t>(nc.size())));
  for (size_t k = 0; k < pc.size(); ++k) {
    // Each item is a (chip id, file) pair: two elements on both sides.
    const std::string pe[] = {pc[k].first, pc[k].second};
    const std::string ne[] = {nc[k].first, nc[k].second};
    for (int64_t e = 0; e < 2; ++e)
      if (pe[e] != ne[e])
        unmatch(fmt("InitLdMUIAsynCompare flx tmp_choc_idx %d, item_elem_idx  %d not match", static_cast<int64_t>(k), e));
  }
}

// A fixed-file image and one chosen by chip id go through the same comparison; their choice lists
// are checked last.
void cmp_flex(const image::ImageInfo& p, const image::ImageInfo& n) {
  cmp_text("InitLdMUIAsynCompare flex bodypath , %s,%s unmatch", p.bodypath(), n.bodypath());
  cmp_text("InitLdMUIAsynCompare flex imgtype , %s,%s unmatch", p.imgtype, n.imgtype);
  cmp_text("InitLdMUIAsynCompare flex alias_imgtype , %s,%s unmatch", p.alias_imgtype, n.alias_imgtype);
  cmp_int("InitLdMUIAsynCompare flex burnaddr , 0x%x,0x%x unmatch", p.burnaddr, n.burnaddr);
  cmp_text("InitLdMUIAsynCompare flex bindtype , %s,%s unmatch", p.bindtype, n.bindtype);
  cmp_text("InitLdMUIAsynCompare flex opt_storage_type_str , %s,%s unmatch", p.opt_storage_type_str,
           n.opt_storage_type_str);
  cmp_choices(p, n);
}

void cmp_pkgflex(const image::ImageInfo& p, const image::ImageInfo& n, const InitLoadDataClass& set) {
  cmp_text("InitLdMUIAsynCompare pkgflex bodypath , %s,%s unmatch", p.bodypath(), n.bodypath());
  cmp_text("InitLdMUIAsynCompare pkgflex imgtype , %s,%s unmatch", p.imgtype, n.imgtype);
  cmp_int("InitLdMUIAsynCompare pkgflex burnaddr , 0x%x,0x%x unmatch", p.burnaddr, n.burnaddr);
  cmp_text("InitLdMUIAsynCompare pkgflex bindtype , %s,%s unmatch", p.bindtype, n.bindtype);
  cmp_text("InitLdMUIAsynCompare pkgflex opt_storage_type_str , %s,%s unmatch", p.opt_storage_type_str,
           n.opt_storage_type_str);
  // The slot indexes belong to the set, not to either descriptor, which is why the set is passed
  // in. On failure CmpImgIdx logs a line of its own before this one.
  if (set.CmpImgIdx() != 0) unmatch("InitLdMUIAsynCompare pkgflex CmpImgIdx fail");
}

// Entries are paired by position, so the same images listed in another order count as a mismatch.
template <class F>
void cmp_list(const char* len_msg, const ImageList& pub, const ImageList& cur, F&& cmp_entry) {
  cmp_len(len_msg, pub, cur);
  for (size_t i = 0; i < pub.size(); ++i) cmp_entry(*pub[i], *cur[i]);
}

}  // namespace

int64_t InitLdMUIAsynCompare(const Configuration&, const InitLoadDataClass& set) {
  // The published lists stay the same objects while they are read: hold them.
  const auto pub = PublishedImageLists();
  try {
    // A built main list has five entries, so against an empty published list the reload is refused
    // right here, with lengths 0 and 5.
    cmp_list("InitLdMUIAsynCompare imglist len, %d,%d unmatch", pub->imglist, set.imglist, cmp_main);
    cmp_list("InitLdMUIAsynCompare appended_resimg_list len, %d,%d unmatch", pub->appended_resimg_list,
             set.appended_resimg_list, cmp_resident);
    cmp_list("InitLdMUIAsynCompare fleximglist len, %d,%d unmatch", pub->fleximglist, set.fleximglist, cmp_flex);
    cmp_list("InitLdMUIAsynCompare pkgflximglist len, %d,%d unmatch", pub->pkgflximglist, set.pkgflximglist,
             [&](const image::ImageInfo& p, const image::ImageInfo& n) { cmp_pkgflex(p, n, set); });
  } catch (const Mismatch&) {
    return tessary::ParameterError;
  }
  return 0;
}

// The entry for a load: a difference has already become ParameterError inside, and a standard
// exception gets the same code here. Only the log and the error output tell the two apart.
int64_t InitLdMuluiAsynCmp(const Configuration& args, const InitLoadDataClass& set) {
  try {
    return InitLdMUIAsynCompare(args, set);
  } catch (const std::exception& e) {
    ModLog()->log("InitLdMUIAsynCompare except");
    support::print_err(fmt("%s\n", e.what()));
    return tessary::ParameterError;
  }
}

}  // namespace torvane
