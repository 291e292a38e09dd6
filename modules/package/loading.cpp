// Loading the packer's image-information file into the package model: image
// entries by family, carried arguments, tool version, the extraction sync
// record (and its rewrite), and the load sequences after an extraction.
#include <cxxabi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "common/tessary.h"
#include "package/run_area.h"
#include "package/run_record.h"
#include "package/vlog.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pypath.h"

namespace vantrel {

namespace py = support::py;
namespace pp = support::pypath;
using support::Json;
using support::JsonView;

Json ReadPkgInfoDoc(const std::string& path) {
  // The read is bounded by kMaxJsonFileSize. The kind of the document's root is not checked here;
  // read_info_object adds that test for the loaders that look up top-level keys.
  Bytes b = support::read_file_bounded(path, support::kMaxJsonFileSize);
  return Json::parse(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

namespace {

Json read_info_object(const std::string& path) {
  Json doc = ReadPkgInfoDoc(path);
  if (!doc.view().is_object()) throw support::TypeError("image information is not a JSON object");
  return doc;
}

// An absent value prints as None, so an error line can be formed for it too.
std::string text_of(JsonView v) { return v.valid() ? Json::copy_of(v).print(false) : std::string("None"); }

// An error line naming a JSON value: the value is printed only when the line
// is written.
void log_json_error(const char* f, JsonView v) {
  const auto ch = vlog();
  if (ch->enabled(ventry::Level::Error)) ch->logError(f, text_of(v));
}

// Throws instead of returning an error, which lets read_item read its keys in a row and leaves
// each loader one place to turn a faulty entry into FileCheckErr.
JsonView required(JsonView item, const char* key) {
  if (!item.is_object()) throw support::TypeError("image entry is not an object");
  JsonView v = item.get(key);
  if (!v) throw support::KeyError(std::string("'") + key + "'");
  return v;
}

// A name in the extraction directory itself, as the extraction puts its
// images in place: one plain component.
bool safe_relative_name(const std::string& name) { return pp::is_plain_component(name); }

// The first image file name the list gives twice ("" when none): two
// entries of one name would check and burn one file as two images.
std::string twice_named(JsonView list) {
  // Entries that are no object or have no file text are passed over here; read_item refuses them
  // when they are loaded. With a.bin, b.bin, a.bin the result is a.bin; the comparison is exact.
  std::vector<std::string> seen;
  for (JsonView item : list.items()) {
    JsonView f = item.is_object() ? item.get("file") : JsonView();
    if (!f.is_string()) continue;
    if (std::find(seen.begin(), seen.end(), f.as_string()) != seen.end()) return f.as_string();
    seen.push_back(f.as_string());
  }
  return {};
}

// The document's "imageinfo" list (KeyError when there is none); nullopt,
// logged under `op`, when it names one image file twice.
std::optional<JsonView> image_list(const Json& doc, const char* op) {
  // The whole list is tested, so PkgLoadPrimXPKGOnly also stops on a name repeated among entries
  // it would not load. Both ways of failing end as FileCheckErr in the callers.
  JsonView list = doc.get("imageinfo");
  if (!list.is_array()) throw support::KeyError("'imageinfo'");
  if (const std::string twice = twice_named(list); !twice.empty()) {
    vlog()->logError("%s image file %s listed twice", op, twice);
    return std::nullopt;
  }
  return list;
}

// A product name becomes one directory component, and config.ini's reader
// strips the name it is compared with: no blanks around it.
bool safe_component(const std::string& name) {
  // An empty name passes, so a package may carry no product name; a name with a trailing blank
  // does not.
  return name.empty() || (pp::is_plain_component(name) && support::py::strip(name) == name);
}

// The type the packer gives the partition table it extracts.
constexpr const char* kPartitionTableType = "PT";

// The keys every image entry carries.
struct ItemFields {
  int64_t addr = 0;
  std::string file, hash, type;
  // Stays at this value when the entry gives no flashsize.
  int64_t size = kNoSizeLimit;
};

// Reads an entry; a missing "flashsize" gives the warning `default_fmt`.
ItemFields read_item(JsonView item, const char* default_fmt) {
  // The keys addr, file, hash and type are mandatory, and a missing one throws. Numbers go through
  // JsonToInt, so 4096 and the text "4096" give the same address. default_fmt must hold one %s for
  // the type, which is why the type is read before flashsize.
  ItemFields f;
  f.addr = JsonToInt(required(item, "addr"));
  f.file = required(item, "file").as_string();
  if (!safe_relative_name(f.file)) throw support::ValueError("image file name is no plain name: " + f.file);
  f.hash = required(item, "hash").as_string();
  f.type = required(item, "type").as_string();
  if (JsonView s = item.get("flashsize")) {
    f.size = JsonToInt(s);
  } else {
    vlog()->logWarn(default_fmt, f.type);
  }
  return f;
}

// The digest arrives already decoded, so a bad one has thrown before the item is touched. The
// loaders take a valid of 1 as the sign that a slot is occupied.
void fill_item(CPkgImageItem& it, const ItemFields& f, Bytes hashv, const std::string& bindtype, int64_t ext) {
  it.addr = f.addr;
  it.filename = f.file;
  it.hashv = std::move(hashv);
  it.bindtype = bindtype;
  it.filemsize = f.size;
  it.ext_img_flag = ext;
  it.valid = 1;
}

// The fixed image types: a package carries one image of each.
bool fixed_type(const std::string& t) { return t == "BL" || t == "BL2" || t == "AP" || t == "CP"; }

void log_fixed_twice(const std::string& t, const std::string& first, const std::string& second) {
  vlog()->logError("PkgLoadPrimInfo image type %s given twice (%s, %s): a package carries one image of each "
                   "fixed type",
                   t, first, second);
}

}  // namespace

// ---- image entries ---------------------------------------------------------------

int64_t CVantrel::LoadXPKGDItem(const Configuration&, JsonView item_n) {
  ItemFields f;
  try {
    // LoadImageItem has already read the same entry to find its type, so an entry without
    // flashsize is warned about twice, each time with that reader's text.
    f = read_item(item_n, "LoadXPKGDItem image prim_bindtype%s filemsize default");
  } catch (const std::exception&) {
    log_json_error("LoadXPKGDItem image item except,  %s ", item_n);
    return tessary::FileCheckErr;
  }
  if (f.type.substr(0, 5) != "XPKGD") {
    vlog()->logError("LoadXPKGDItem item bindtype not valid,  %s ", f.type);
    return tessary::FileCheckErr;
  }
  // The count of valid images is also the index of the next free slot: with 2 loaded, slot 2 is
  // filled and the count becomes 3. This method does not grow the list, so the index is held
  // against both gMaxXPKGDNum and the real list size.
  int64_t index = pkginfo->get_valid_xpkgd_imgs_num();
  auto& list = pkginfo->xpkgd_img_list;
  if (index < 0 || index >= tessary::gMaxXPKGDNum || index >= static_cast<int64_t>(list.size())) {
    vlog()->logError("LoadXPKGDItem pkgflx_img_valid_num %d over range", index);
    return tessary::FileCheckErr;
  }
  // The count says the slot is free; a valid item here means count and list disagree, and it is
  // not overwritten.
  if (list[index]->valid == 1) {
    vlog()->logError("LoadXPKGDItem cur_xpkgd_imgs_idx %d can not assigned", index);
    return tessary::FileCheckErr;
  }
  // An illegal digest throws out of this method before the slot or the count changes; the method
  // that walks the image list catches it.
  fill_item(*list[index], f, HashStrToByte(f.hash), f.type, 0);
  pkginfo->set_valid_xpkgd_imgs_num(index + 1);
  vlog()->logDebug("LoadXPKGDItem %d %s %s", index, f.file, f.type);
  return 0;
}

int64_t CVantrel::LoadApndResImgItem(const Configuration&, JsonView item_n) {
  ItemFields f;
  try {
    f = read_item(item_n, "LoadApndResImgItem image prim_bindtype%s filemsize default");
  } catch (const std::exception&) {
    log_json_error("LoadApndResImgItem image item except,  %s ", item_n);
    return tessary::FileCheckErr;
  }
  // These images have no prepared slots: each gets a new item at the end of the list, so the
  // logged number is the size after the append, 1 for the first.
  auto item = std::make_shared<CPkgImageItem>(pkginfo);
  fill_item(*item, f, HashStrToByte(f.hash), f.type, 0);
  pkginfo->apnd_resimg_list.push_back(item);
  vlog()->logDebug("LoadApndResImgItem %d %s %s", pkginfo->apnd_resimg_list.size(), f.file, f.type);
  return 0;
}

int64_t CVantrel::LoadImgPkgFlxItem(const Configuration& args, JsonView item_n) {
  ItemFields f;
  std::string bindtype;
  int64_t ext = 0;
  try {
    f = read_item(item_n, "LoadImgPkgFlxItem image prim_bindtype%s filemsize default");
    bindtype = f.type;
    // Three kinds are told apart here. PT becomes PKGFLXPT, a type that already starts with PKGFLX
    // keeps its name, and the rest must name an external storage. EFID01_A is looked up as EFID01,
    // stored as PKGFLXEFID01_A and marked with ext 1.
    if (f.type == kPartitionTableType) {
      bindtype = "PKGFLX" + f.type;
    } else if (f.type.substr(0, 6) != "PKGFLX") {
      std::string name = ConvPrimBindToEFIdOnly(f.type);
      if (name.empty()) {
        vlog()->logError("LoadImgPkgFlxItem image ConvPrimBindToEFIdOnly prim_bindtype %s failed", f.type);
        return tessary::UnknownExtStorError;
      }
      if (ChkStorTypeForExtStor(args, name) != 1) {
        vlog()->logError("LoadImgPkgFlxItem image stor_type_str_fr_prim_bt %s not match any ext stor failed", name);
        return tessary::UnknownExtStorError;
      }
      // Only images for an external storage have address and size tested against its area; PT and
      // PKGFLX types do not come through here.
      if (ChkExtStorImgAreaLegal(args, name, f.addr, f.size) != 1) {
        vlog()->logError("LoadImgPkgFlxItem ChkExtStorImgAreaLegal %s failed", name);
        return tessary::FileCheckErr;
      }
      ext = 1;
      bindtype = "PKGFLX" + f.type;
      vlog()->logDebug("LoadImgPkgFlxItem image prim_bindtype convert to %s", bindtype);
    }
  } catch (const std::exception&) {
    log_json_error("LoadImgPkgFlxItem image item except,  %s ", item_n);
    return tessary::FileCheckErr;
  }
  // Flexible, partition-table and external images share one list and one count, so their slots
  // follow the order of the package's list.
  int64_t index = pkginfo->get_valid_pkgflx_imgs_num();
  auto& list = pkginfo->pkgflx_img_list;
  if (index < 0 || index >= tessary::gMaxPkgFlxNum || index >= static_cast<int64_t>(list.size())) {
    vlog()->logError("LoadImgPkgFlxItem pkgflx_img_valid_num %d over range", index);
    return tessary::FileCheckErr;
  }
  if (list[index]->valid == 1) {
    vlog()->logError("LoadImgPkgFlxItem cur_pkgflx_imgs_idx %d can not assigned", index);
    return tessary::FileCheckErr;
  }
  fill_item(*list[index], f, HashStrToByte(f.hash), bindtype, ext);
  pkginfo->set_valid_pkgflx_imgs_num(index + 1);
  vlog()->logDebug("LoadImgPkgFlxItem %d %s %s", index, f.file, bindtype);
  return 0;
}

int64_t CVantrel::LoadImageItem(const Configuration& args, JsonView item_n) {
  ItemFields f;
  try {
    f = read_item(item_n, "PkgLoadPrimInfo image bindtype%s filemsize default");
  } catch (const std::exception& e) {
    log_json_error("PkgLoadPrimInfo image item except,  %s ", item_n);
    print_trace(e);
    return tessary::FileCheckErr;
  }
  const std::string& t = f.type;
  // Fixed types must match in full, so BL2 cannot land in the BL slot. Most other kinds are told
  // apart by prefix further down.
  for (auto [name, slot] : {std::pair{"BL", &pkginfo->bl_image}, {"BL2", &pkginfo->bl2_image},
                            {"AP", &pkginfo->ap_image}, {"CP", &pkginfo->cp_image}}) {
    if (t != name) continue;
    auto hash = HashStrToByte(f.hash);
    if ((*slot)->valid == 1) {
      // A second image of a fixed type would silently replace the first.
      log_fixed_twice(t, (*slot)->GetFileName(), f.file);
      return tessary::FileCheckErr;
    }
    fill_item(**slot, f, std::move(hash), t, 0);
    return 0;
  }
  if (t.starts_with("XPKGD")) return LoadXPKGDItem(args, item_n);
  // The packer's partition table is a flexible image burned at its own address.
  if (t.starts_with("PKGFLX") || t == kPartitionTableType) return LoadImgPkgFlxItem(args, item_n);
  if (t.starts_with("VIRTUALIMG")) {
    vlog()->logError("PkgLoadPrimInfo item virtual image skip");
    return 0;
  }
  // The storage name and its presence are tested before the hand-over; LoadImgPkgFlxItem repeats
  // both tests and adds the one for the area.
  if (t.starts_with("EF")) {
    std::string name = ConvPrimBindToEFIdOnly(t);
    if (name.empty()) {
      vlog()->logError("LoadImgPkgFlxItem image ConvPrimBindToEFIdOnly bindtype %s failed", t);
      return tessary::UnknownExtStorError;
    }
    if (ChkStorTypeForExtStor(args, name) != 1) {
      vlog()->logError("LoadImgPkgFlxItem image ChkStorTypeForExtStor stor_type_str_fr_prim_bt %s failed", name);
      return tessary::UnknownExtStorError;
    }
    return LoadImgPkgFlxItem(args, item_n);
  }
  // The types accepted here come from the package's carried key data, so PkgLoadCargInfo has to
  // run before the images are loaded, as it does in the load sequences below.
  if (pkginfo->pkgcarg->tKVData->GetMatchResImgTp(t) == 1) return LoadApndResImgItem(args, item_n);
  vlog()->logError("PkgLoadPrimInfo item bindtype not valid,  %s ", t);
  return tessary::FileCheckErr;
}

int64_t CVantrel::PkgLoadPrimInfo(const Configuration& args) {
  const std::string& path = args.arg_chk_info_path;
  if (!support::is_regular_file(path)) {
    vlog()->logWarn("PkgLoadPrimInfo fail,  %s not exist", path);
    return tessary::FileNotExistErr;
  }
  try {
    Json doc = ReadPkgInfoDoc(path);
    const std::optional<JsonView> list = image_list(doc, "PkgLoadPrimInfo");
    if (!list) return tessary::FileCheckErr;
    for (JsonView item : list->items()) {
      // The first failing entry ends the load. Items filled before it stay in the model, but
      // SetPrimLoaded is not reached, so filled items alone do not prove a complete load.
      int64_t ret = LoadImageItem(args, item);
      if (ret != 0) return ret;
    }
  } catch (const std::exception&) {
    vlog()->logError("PkgLoadPrimInfo except, path %s ", path);
    return tessary::FileCheckErr;
  } catch (const abi::__forced_unwind&) {
    // Thread cancellation unwinds with this exception, and a handler that swallows it makes the
    // C++ runtime abort the process. The clause therefore has to stand before the catch-all.
    throw;  // the thread's own end, never a failure of the work
  } catch (...) {
    vlog()->logError("PkgLoadPrimInfo unknown except, path %s ", path);
    return tessary::FileCheckErr;
  }
  vlog()->log("PkgLoadPrimInfo finish");
  pkginfo->SetPrimLoaded();
  return 0;
}

int64_t CVantrel::PkgLoadPrimXPKGOnly(const Configuration& args) {
  const std::string& path = args.arg_chk_info_path;
  if (!support::is_regular_file(path)) {
    vlog()->logWarn("PkgLoadPrimXPKGOnly fail,  %s not exist", path);
    return tessary::FileNotExistErr;
  }
  int64_t count = 0;
  try {
    Json doc = ReadPkgInfoDoc(path);
    const std::optional<JsonView> list = image_list(doc, "PkgLoadPrimXPKGOnly");
    if (!list) return tessary::FileCheckErr;
    for (JsonView item : list->items()) {
      // Other types are skipped without being read further, but an entry that has no type at all
      // still throws and fails the load.
      if (required(item, "type").as_string().substr(0, 5) != "XPKGD") continue;
      ++count;
      int64_t ret = LoadImageItem(args, item);
      if (ret != 0) return ret;
    }
  } catch (const std::exception&) {
    vlog()->logError("PkgLoadPrimXPKGOnly except, path %s ", path);
    return tessary::FileCheckErr;
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread's own end, never a failure of the work
  } catch (...) {
    vlog()->logError("PkgLoadPrimXPKGOnly unknown except, path %s ", path);
    return tessary::FileCheckErr;
  }
  vlog()->log("PkgLoadPrimXPKGOnly %d items finish", count);
  // A separate mark from SetPrimLoaded, because the other image kinds have been skipped.
  pkginfo->SetPrimXpkLoaded();
  return 0;
}

// ---- the admission of every listed image ----------------------------------------

int64_t CVantrel::PkgAdmitImages(const Configuration& args) {
  const std::string& path = args.arg_chk_info_path;
  // The entries are read into items of their own, so admission neither needs free slots in the
  // model nor fills them. The first loop reads the whole list before the second tests a single
  // file.
  std::vector<ItemPtr> items;
  try {
    Json doc = ReadPkgInfoDoc(path);
    const std::optional<JsonView> list = image_list(doc, "PkgAdmitImages");
    if (!list) return tessary::FileCheckErr;
    std::map<std::string, std::string> fixed;  // type: file
    for (JsonView entry : list->items()) {
      const ItemFields f = read_item(entry, "PkgAdmitImages image type %s filemsize default");
      if (f.type.starts_with("VIRTUALIMG")) continue;
      // A fixed type is added only once: the second value of emplace is false on a repeat, and the
      // map then still holds the first file for the message.
      if (fixed_type(f.type) && !fixed.emplace(f.type, f.file).second) {
        log_fixed_twice(f.type, fixed[f.type], f.file);
        return tessary::FileCheckErr;
      }
      auto item = std::make_shared<CPkgImageItem>(pkginfo);
      // The type is kept as the package gives it, without the PKGFLX prefix that the loader adds.
      fill_item(*item, f, HashStrToByte(f.hash), f.type, 0);
      items.push_back(std::move(item));
    }
  } catch (const std::exception& e) {
    return refuse(fmt("PkgAdmitImages information file %s of the package not read, %s", path, e.what()),
                  tessary::FileCheckErr);
  }
  // Files are tested in list order, and the first refusal ends the admission.
  for (const ItemPtr& item : items) {
    const std::string file = PkgGetExtImgPath(args, *item);
    // The data files have their own rule (PkgPrSelXPKUsableChk).
    if (!item->bindtype.starts_with("XPKGD") && support::is_regular_file(file) && support::file_size(file) == 0)
      return refuse(fmt("PkgAdmitImages image %s of the package is empty (0 bytes), an image that cannot be "
                        "burned: nothing of the site is written; build the package with the whole image",
                        file),
                    tessary::ImageSizeErr);
    if (int64_t ret = PkgChkOneTgtBin(args, *item, file); ret != 0)
      return refuse(fmt("PkgAdmitImages image %s of the package not admitted, ret 0x%x: nothing of the site is "
                        "written; mend the package (or its extraction) and run again",
                        file, ret),
                    ret);
  }
  return 0;
}

// ---- tool version and carried arguments ----------------------------------------

int64_t CVantrel::PkgLoadToolVerInfo(const Configuration& args) {
  const std::string& path = args.arg_chk_info_path;
  if (!support::is_regular_file(path)) {
    vlog()->logWarn("PkgLoadToolVerInfo fail,  %s not exist", path);
    return tessary::FileNotExistErr;
  }
  try {
    Json doc = read_info_object(path);
    // A package without a version is no failure: status 0 makes PkgChkRuleOldOrNew answer old
    // format. A version such as "12" is parsed as decimal, and status 1 is set only after the
    // parsing has succeeded.
    if (JsonView v = doc.get("version")) {
      int64_t ver = py::parse_int(v.as_string(), 10);
      vlog()->log("PkgLoadToolVerInfo tool version %d", ver);
      pkginfo->SetPToolVerNumber(ver);
      pkginfo->SetPToolVerCfgStat(1);
    } else {
      pkginfo->SetPToolVerCfgStat(0);
      vlog()->logWarn("PkgLoadToolVerInfo version not exist");
    }
  } catch (const std::exception& e) {
    vlog()->logError("PkgLoadToolVerInfo except, path %s ", path);
    vlog()->logCritical("\n A fatal error occurred: %s", e.what());
    return tessary::FileCheckErr;
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread's own end, never a failure of the work
  } catch (...) {
    vlog()->logError("PkgLoadToolVerInfo unknown except, path %s ", path);
    return tessary::FileCheckErr;
  }
  // Set with or without a version in the file; the configured status tells the two apart.
  pkginfo->SetPToolVerLoaded();
  return 0;
}

int64_t CVantrel::PkgLoadCargInfo(const Configuration& args) {
  const std::string& path = args.arg_chk_info_path;
  if (!support::is_regular_file(path)) {
    vlog()->logWarn("PkgCarriedArg fail,  %s not exist", path);
    return tessary::FileNotExistErr;
  }
  try {
    Json doc = read_info_object(path);
    if (JsonView carg = doc.get("pkgarg")) {
      // Status 1 is set only after the arguments have been taken over in full; on failure the code
      // goes back unchanged and the loaded mark is not set.
      int64_t ret = LoadCarriedArg(carg);
      vlog()->log("PkgLoadCargInfo finish");
      if (ret != 0) return ret;
      pkginfo->SetCargCfgStat(1);
    } else {
      // The default mode equals one that a package may name itself, so the status is what tells
      // the two cases apart; PkgPrSelGenExtLoad depends on that.
      pkginfo->SetCargCfgStat(0);
      pkginfo->SetCargSyncMode(tessary::SynIniCfgBinsDrawFromPkg);
      vlog()->logWarn("PkgLoadCargInfo not exist, default sync draw mode");
    }
  } catch (const std::exception&) {
    vlog()->logError("PkgCarriedArg except, path %s ", path);
    return tessary::FileCheckErr;
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread's own end, never a failure of the work
  } catch (...) {
    vlog()->logError("PkgCarriedArg unknown except, path %s ", path);
    return tessary::FileCheckErr;
  }
  pkginfo->SetCargLoaded();
  return 0;
}

int64_t CVantrel::LoadCarriedArg(JsonView pkgcarg_data) {
  try {
    // The body throws when the block is not an object, for one; here that becomes FileCheckErr
    // with the whole block in the log, while codes returned by the body pass through.
    return LoadCarriedArgBody(pkgcarg_data);
  } catch (const std::exception&) {
    log_json_error("LoadCarriedArg  except,  %s ", pkgcarg_data);
    return tessary::FileCheckErr;
  }
}

int64_t CVantrel::LoadCarriedArgBody(JsonView data) {
  if (!data.is_object()) throw support::TypeError("pkgarg is not an object");
  // The list starts with every distinct key and loses the ones understood, so what remains is
  // warned about at the end. A repeated key is entered once, because take removes one element
  // only.
  std::vector<std::string> left;
  for (JsonView m : data.items())
    if (std::find(left.begin(), left.end(), m.key()) == left.end()) left.push_back(m.key());
  // May be called only for a key known to be present, since erasing the end iterator is undefined;
  // each call below follows a successful get.
  auto take = [&](const char* key) { left.erase(std::find(left.begin(), left.end(), key)); };
  JsonView mode = data.get("pkgmode");
  if (!mode) {
    vlog()->logError("LoadCarriedArg  pkgmode not exist");
    return tessary::FileCheckErr;
  }
  // Only the two sync modes mean something; anything else is refused here.
  if (!mode.is_number() || (mode.as_number() != tessary::SynIniCfgBinsDrawFromPkg &&
                            mode.as_number() != tessary::SynPkgBinsRegenIniCfgFile)) {
    log_json_error("LoadCarriedArg  pkgmode %s illegal", mode);
    return tessary::FileCheckErr;
  }
  // The cast loses nothing, since the value equals one of the two constants; a text or a fraction
  // such as 1.5 was refused above. The mode is stored before the name and the key data are
  // checked, so it stays set if one of those fails.
  pkginfo->pkgcarg->pkg_sync_mode = static_cast<int64_t>(mode.as_number());
  take("pkgmode");
  if (JsonView name = data.get("productname")) {
    std::string prod = name.as_string();
    if (!safe_component(prod)) {
      vlog()->logError(fmt("LoadCarriedArg  productname '%s' illegal: a product name is one folder name without "
                           "blanks before or after it; build the package with its product's name",
                           prod));
      return tessary::FileCheckErr;
    }
    pkginfo->pkgcarg->product_name = prod;
    take("productname");
  }
  if (JsonView kv = data.get("kvdata")) {
    int64_t ret = pkginfo->pkgcarg->tKVData->LoadKVData(kv);
    if (ret != 0) {
      vlog()->logError("LoadCarriedArg  LoadKVData fail");
      return ret;
    }
    vlog()->log("LoadCarriedArg  tKVData valid");
    take("kvdata");
  } else {
    vlog()->log("LoadCarriedArg  tKVData reset");
    // Without kvdata the key data of an earlier load is cleared, so that LoadImageItem does not
    // match types against another package's data.
    pkginfo->pkgcarg->tKVData->reset();
  }
  for (const auto& key : left) vlog()->logWarn("LoadCarriedArg un parsed key %s", key);
  return 0;
}

// ---- extraction sync record ----------------------------------------------------

namespace {

void load_sync_fields(CVantrel& v, JsonView rec) {
  CPkgExtSyncRec& r = *v.pkginfo->extract_sync_rec;
  JsonView m;
  // Time and status fall back to 0 when absent; the other fields keep what the record object
  // already held. PackageHash goes through HashStrToByte and throws unless it has 64 characters.
  r.last_sync_time = (m = rec.get("LastSyncTime")) ? JsonToInt(m) : 0;
  r.last_sync_stat = (m = rec.get("LastSyncStat")) ? JsonToInt(m) : 0;
  if ((m = rec.get("PackagePath"))) r.package_path = m.as_string();
  if ((m = rec.get("PackageExtDir"))) r.pkg_extdir = m.as_string();
  if ((m = rec.get("PackageSize"))) r.package_size = JsonToInt(m);
  if ((m = rec.get("PackageHash"))) r.package_hashv = v.HashStrToByte(m.as_string());
  if ((m = rec.get("PackageModTime"))) r.package_mtime = JsonToInt(m);
}

}  // namespace

int64_t CVantrel::PkgLoadExtSyncRec(const Configuration& args) {
  vlog()->logDebug("PkgLoadExtSyncRec entry");
  const std::string& path = args.arg_chk_info_path;
  if (!support::is_regular_file(path)) {
    vlog()->logError("PkgLoadExtSyncRec chk info file %s not exist", path);
    return tessary::FileCheckErr;
  }
  SetChkRstInfoPath(path);
  try {
    Json doc = read_info_object(path);
    // A file without a record is accepted: nothing is filled, the configured status is not set,
    // and the loaded mark is still made.
    if (JsonView rec = doc.get("ExtractSyncRec")) {
      if (!rec.is_object()) {
        log_json_error("PkgLoadExtSyncRec item error,  %s ", rec);
        return tessary::FileCheckErr;
      }
      load_sync_fields(*this, rec);
      pkginfo->SetExtSyncRecCfgStat(1);
      SetChkRstLstSynTm();
    }
    vlog()->log("PkgLoadExtSyncRec finish");
  } catch (const std::exception& e) {
    vlog()->logError("PkgLoadExtSyncRec item except,  %s ", path);
    print_trace(e);
    return tessary::FileNotExistErr;
  }
  pkginfo->SetExtSyncRecLoaded();
  return 0;
}

int64_t CVantrel::DumpExtSyncRec(const Args& args) {
  const std::string& path = args.arg_chk_info_path;
  try {
    // The document is read again and only ExtractSyncRec is replaced, so the image list and the
    // carried arguments are written back with it. Nothing is written if building the record fails.
    Json doc = read_info_object(path);
    auto [ret, rec] = pkginfo->extract_sync_rec->DumpSyncRecDict(args);
    if (ret != 0) return ret;
    doc.set("ExtractSyncRec", std::move(rec));
    // Written beside the file and renamed over it: a failed write leaves
    // the old file whole. The file keeps its owner, group and mode, a link
    // stays a link.
    const std::string real = support::replace_kept(path, support::to_bytes(doc.print_host(1, ", ", ": ")),
                                                   [](const std::string& folder) { return run_area::Make(folder); });
    run_record::Put(real);  // still the information file a run wrote
  } catch (const std::exception& e) {
    vlog()->logError("DumpExtSyncRec except,  %s ", path);
    print_trace(e);
    return tessary::FileCheckErr;
  }
  pkginfo->SetPrimLoaded();
  return 0;
}

// ---- load sequences ------------------------------------------------------------

int64_t CVantrel::PkgPrSelGenExtLoad(const Configuration& args) {
  vlog()->logDebug("PkgPrSelGenExtLoad start");
  int64_t ret;
  if ((ret = PkgLoadToolVerInfo(args)) != 0) return ret;
  if ((ret = PkgLoadCargInfo(args)) != 0) return ret;
  if ((ret = PkgLoadPrimXPKGOnly(args)) != 0) {
    vlog()->log("PkgPrSelGenExtLoad PkgLoadPrimXPKGOnly failed, ret = 0x%08x", ret);
    return ret;
  }
  // The status is tested as well as the mode, because a package without pkgarg gets the same mode
  // by default and is let through; only one that names the draw mode itself is refused.
  if (pkginfo->GetCargCfgStat() == 1 && pkginfo->GetCargSyncMode() == tessary::SynIniCfgBinsDrawFromPkg) {
    vlog()->logError("PkgPrSelGenExtLoad carg config pkgmode 0, not allowed.");
    return tessary::ParameterError;
  }
  if ((ret = PkgLoadExtSyncRec(args)) != 0) return ret;
  vlog()->logDebug("PkgPrSelGenExtLoad updated");
  return 0;
}

int64_t CVantrel::PkgPreExtractLoad(const Configuration& args) {
  vlog()->logDebug("PkgPreExtractLoad start");
  int64_t ret;
  if ((ret = PkgLoadToolVerInfo(args)) != 0) return ret;
  if ((ret = PkgLoadCargInfo(args)) != 0) return ret;
  if ((ret = PkgLoadPrimInfo(args)) != 0) return ret;
  // The rule needs the tool version and the carried arguments loaded above. It also answers old
  // format for a new tool version whose pkgarg names SynIniCfgBinsDrawFromPkg, so that package is
  // refused here too.
  if (PkgChkRuleOldOrNew(args, 1) == 0 && pkginfo->GetCargCfgStat() == 1) {
    vlog()->logError("PkgPreExtractLoad carg configured , toolver old, not allowed.");
    return tessary::PkgOFmtCargExistErr;
  }
  if ((ret = PkgLoadExtSyncRec(args)) != 0) return ret;
  vlog()->logDebug("PkgPreExtractLoad updated");
  return 0;
}

int64_t CVantrel::PkgPostExtLoad(const Configuration& args) {
  int64_t ret;
  if ((ret = PkgLoadToolVerInfo(args)) != 0) return ret;
  if ((ret = PkgLoadCargInfo(args)) != 0) return ret;
  if ((ret = PkgLoadPrimInfo(args)) != 0) return ret;
  // Called for its log lines: the answer is not used, and carried arguments in an old-format
  // package are not refused here as they are in PkgPreExtractLoad.
  PkgChkRuleOldOrNew(args, 1);
  if ((ret = PkgLoadExtSyncRec(args)) != 0) return ret;
  vlog()->logDebug("PkgPostExtLoad updated");
  return 0;
}

}  // namespace vantrel
