/*
 * Loads product-manager JSON files into frames of products, storages, base file paths and security
 * switches, and answers which product a request selects. LoadPrMgrProc and LdXPKPrMgrProc each own
 * the life of one process-wide frame: under g_frames_mutex they reset it, run LoadPrMgrCfg, record
 * the file facts and hand a copy to the args record. The loader goes from the whole document to
 * each product and then to its storages and files, passing an error code up, while exceptions
 * become codes on the way. Resetting before a load matters, because the loader only appends
 * products. GetSelProdFrLX then looks a name up in both frames.
 */
#include "product/halvery.h"

#include <cmath>
#include <cxxabi.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "common/tessary.h"
#include "args/args.h"
#include "product/asso_frames.h"
#include "platform/ventry.h"
#include "support/console.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/pypath.h"
#include "support/pytext.h"

namespace halvery {

namespace py = support::py;
namespace pp = support::pypath;
using support::JsonView;

ventry::LogMgr& tLogMgr() {
  static ventry::LogMgr* mgr = [] {
    // Allocated once and never deleted, so the logger stays usable while other static objects are
    // being destroyed at exit.
    auto* m = new ventry::LogMgr();
    m->AddMod(ModName);
    return m;
  }();
  return *mgr;
}

namespace {

std::shared_ptr<ventry::Channel> chan(const std::string& name) { return tLogMgr().ModLog(name); }

bool entry_exists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links and a directory counts as an entry too; an entry that cannot be
  // reached counts as absent.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

int64_t entry_size(const std::string& path) {
  struct stat st;
  // -1 cannot be the size of a present file, and it is also the size a reset frame holds.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The member of an object; a node that is no object is a value of the wrong kind.
JsonView member(JsonView obj, const char* key) {
  // Checked here so that a malformed node ends the load with a TypeError naming the key, instead
  // of passing for an absent member.
  if (!obj.is_object()) throw support::TypeError(std::string("looking up '") + key + "' in a value that is no object");
  return obj.get(key);
}

// The elements of a list member; an empty text or object counts as an empty list.
std::vector<JsonView> list_items(JsonView v, const char* what) {
  if (v.is_array()) return v.items();
  if ((v.is_string() && v.as_string().empty()) || (v.is_object() && v.size() == 0)) return {};
  throw support::TypeError(std::string(what) + " is not a list");
}

// A switch: 1 when the host's int(value) is 1, else 0. int() has no range,
// so a number or a text beyond 64 bits is a value other than 1.
int64_t switch_of(JsonView v) {
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (v.is_number()) {
    // Truncation goes toward zero as int() does: 1.9 gives 1 and counts as on, while 0.9 gives 0
    // and 2 stays 2, both off.
    const double d = v.as_number();
    if (std::isnan(d)) throw support::ValueError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw support::OverflowError("cannot convert float infinity to integer");
    return std::trunc(d) == 1.0 ? 1 : 0;
  }
  if (v.is_string()) {
    const std::string text = v.as_string();
    // This stands outside the try, so whatever it throws reaches the caller; only an overflow from
    // parse_int below is turned into 0.
    py::parse_int_mask32(text, 10);  // the host's text rule, for any length
    try {
      return py::parse_int(text, 10) == 1 ? 1 : 0;
    } catch (const support::OverflowError&) {
      return 0;
    }
  }
  throw support::TypeError("int() argument must be a string or a real number");
}

size_t utf8_length(const std::string& s) {
  // Counts code points by skipping continuation bytes (10xxxxxx). The bytes 45 46 C3 A9 give 3,
  // since A9 & C0 is 80 and is not counted.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// True when path lies inside dir (both absolute), symbolic links followed.
bool inside_dir(const std::string& dir, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists and normalises the rest, so a file
  // that is not there yet can still be judged.
  fs::path d = fs::weakly_canonical(fs::path(dir), ec);
  if (ec) return false;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return false;
  // The comparison goes by path components, not by text: /a/pkg2 against /a/pkg gives ../pkg2 and
  // is outside, though the text prefix matches. The directory itself gives "." and counts as
  // inside; an empty result means no relative path exists.
  auto rel = p.lexically_relative(d);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::string GetPyExeScriptDir() { return support::tool_dir(); }

std::string GetDefaultAbsFile(const std::string& fname) {
  // Only a relative name needs the tool directory; an empty or absolute one goes to resolve with
  // an empty base.
  const bool relative = !fname.empty() && !pp::isabs(fname);
  return pp::resolve(relative ? GetPyExeScriptDir() : std::string(), fname);
}

std::string GetPrMgrBsAbsFile(const std::string& prmgrcfg_file, const std::string& fname) {
  return pp::resolve(pp::dirname(prmgrcfg_file), fname);
}

support::Bytes GetCmnFileCfgDigest(const std::string& cfgfile) {
  // A missing file and a failed read both end as an empty digest, which differs from any recorded
  // one, so LdXPKPrMgrProc sees a loaded file that became unreadable as changed.
  if (!entry_exists(cfgfile)) return {};
  try {
    return support::digest_file(support::DigestAlg::Sha256, cfgfile);
  } catch (...) {
    return {};
  }
}

// ---- ProductClass

ProductClass::ProductClass(const ProductClass& o)
    : prmgrcfg_file(o.prmgrcfg_file),
      name(o.name),
      storage_dict(o.storage_dict.deep_copy()),
      file_basedir_keys_list(o.file_basedir_keys_list),
      tBaseUartIniCfg(o.tBaseUartIniCfg),
      tBaseUsbIniCfg(o.tBaseUsbIniCfg),
      specific_info(o.specific_info),
      ap_stor_alias_key(o.ap_stor_alias_key),
      cp_stor_alias_key(o.cp_stor_alias_key) {}

ProductClass& ProductClass::operator=(const ProductClass& o) {
  // The deep copy is built first and then moved in, so a copy that throws leaves this object as it
  // was. The temporary selects the move assignment, which keeps this from calling itself.
  if (this != &o) *this = ProductClass(o);
  return *this;
}

void ProductClass::SetPrMgrCfgFile(const std::string& path) { prmgrcfg_file = pp::abspath(path); }

std::shared_ptr<args::StorResClass> ProductClass::GetOptStor(const std::string& select_stor) const {
  // An alias applies only when a storage of that name exists. With the default key, "ap_flash"
  // returns the storage "AP"; without one, the last line looks for a storage literally named
  // "ap_flash".
  if (select_stor == args::StorTpStrAp && storage_dict.contains(ap_stor_alias_key))
    return storage_dict.find(ap_stor_alias_key);
  if (select_stor == args::StorTpStrCp && storage_dict.contains(cp_stor_alias_key))
    return storage_dict.find(cp_stor_alias_key);
  return storage_dict.find(select_stor);
}

StorageDict ProductClass::GetExtStorDict() const {
  StorageDict out;
  // The alias keys are read at the time of the call, so changing them changes which storages are
  // left out. The result shares its records with the product, and an edit through it reaches the
  // product.
  for (const auto& [key, stor] : storage_dict.entries())
    if (key != ap_stor_alias_key && key != cp_stor_alias_key) out.add(key, stor);
  return out;
}

// ---- HalveryClass: records

HalveryClass::HalveryClass(const HalveryClass& o)
    : product_dict(o.product_dict.deep_copy()),
      ModName(o.ModName),
      LoadStat(o.LoadStat),
      tFurtherSecCfg(std::make_shared<FurtherSecCfg>(*o.tFurtherSecCfg)),
      prmgrcfg_file(o.prmgrcfg_file),
      prmgrcfg_digest(o.prmgrcfg_digest),
      prmgrcfg_size(o.prmgrcfg_size) {}

HalveryClass& HalveryClass::operator=(const HalveryClass& o) {
  // Copy, then move, as in ProductClass. The copy constructor does not carry from_package_, which
  // is true only while a load runs, so the target ends with it false.
  if (this != &o) *this = HalveryClass(o);
  return *this;
}

bool HalveryClass::operator==(const HalveryClass& o) const {
  // Records are compared by value, not by pointer, so a deep copy equals its source. Both
  // tFurtherSecCfg pointers are dereferenced and must not be null.
  return product_dict == o.product_dict && ModName == o.ModName && LoadStat == o.LoadStat &&
         *tFurtherSecCfg == *o.tFurtherSecCfg && prmgrcfg_file == o.prmgrcfg_file &&
         prmgrcfg_digest == o.prmgrcfg_digest && prmgrcfg_size == o.prmgrcfg_size;
}

void HalveryClass::reset() {
  product_dict = ProductDict();
  LoadStat = 0;
  tFurtherSecCfg = std::make_shared<FurtherSecCfg>();
  prmgrcfg_file.clear();
  prmgrcfg_digest.clear();
  prmgrcfg_size = -1;
}

void HalveryClass::SetPrMgrCfgFile(const std::string& path) { prmgrcfg_file = pp::abspath(path); }

// Reads the recorded path, so SetPrMgrCfgFile has to come first.
void HalveryClass::UpdPrMgrCfgFileSz() { prmgrcfg_size = entry_size(prmgrcfg_file); }

int64_t HalveryClass::ChkPrMgrCfgFileChg(const std::string& path) const {
  // A plain text comparison with the recorded absolute path: a relative spelling of the same file
  // counts as changed.
  if (path != prmgrcfg_file) return 1;
  // Needed before the size test, because a missing file has size -1 and would match a frame whose
  // size was never recorded.
  if (!entry_exists(path)) return 1;
  return entry_size(path) != prmgrcfg_size ? 1 : 0;
}

int64_t HalveryClass::LoadBaseIniCfg(BaseIniCfgClass& tBaseIniCfg) const {
  // Only existence is tested; the INI file is not read and the record is not altered. An empty
  // path fails here, so a product cannot leave a base file blank.
  std::string path = GetDefaultAbsFile(tBaseIniCfg.base_config_file_path);
  if (!entry_exists(path)) {
    chan(ModName)->logError(py::fmt("LoadBaseIniCfg failed, base_cfg_file_path(%s) not exist", path));
    return tessary::ParameterError;
  }
  return 0;
}

// ---- HalveryClass: loader

std::optional<std::string> HalveryClass::ProdFilePath(const std::string& key, const std::string& value,
                                       const ProductClass& tProduct) const {
  const auto& keys = tProduct.file_basedir_keys_list;
  // A key listed in file_basedir_keys, or any key of a package file, is taken against the folder
  // of the product-manager file. With /opt/p/pr.json, "cfg/u.ini" becomes /opt/p/cfg/u.ini;
  // otherwise it is joined to the tool directory. The product must therefore already hold its file
  // path and key list.
  bool own_dir = std::find(keys.begin(), keys.end(), key) != keys.end();
  std::string path =
      (own_dir || from_package_) ? GetPrMgrBsAbsFile(tProduct.GetPrMgrCfgFile(), value) : GetDefaultAbsFile(value);
  if (own_dir) chan(ModName)->logDebug(py::fmt("LoadProdItem file_basedir %s_val %s", key, path));
  // An empty path names no file and passes. Any other needs the check, since an absolute value or
  // one with ".." parts can lead out of the folder even though the base was right.
  if (from_package_ && !path.empty()) {
    std::string dir = pp::dirname(tProduct.GetPrMgrCfgFile());
    if (!inside_dir(dir, path)) {
      chan(ModName)->logError(py::fmt("LoadProdItem %s %s outside the package folder %s", key, path, dir));
      return std::nullopt;
    }
  }
  return path;
}

int64_t HalveryClass::LoadSpecificItem(JsonView specific_item, SpecificClass& tSpecific,
                                       const ProductClass& tProduct) {
  auto log = chan(ModName);
  // All three members are optional. The two image members are stored as the text given; only
  // format_path is turned into an absolute path.
  if (JsonView v = member(specific_item, "ap_flash_spec_images")) {
    log->logDebug(py::fmt("LoadSpecificItem ap_flash_spec_images %s", v.as_string()));
    tSpecific.ap_flash_spec_images = v.as_string();
  }
  if (JsonView v = member(specific_item, "cp_flash_spec_images")) {
    log->logDebug(py::fmt("LoadSpecificItem cp_flash_spec_images %s", v.as_string()));
    tSpecific.cp_flash_spec_images = v.as_string();
  }
  JsonView fmt = member(specific_item, "format_path");
  if (!fmt) return 0;
  log->logDebug(py::fmt("LoadSpecificItem format_path_val %s", fmt.as_string()));
  auto path = ProdFilePath("format_path", fmt.as_string(), tProduct);
  if (!path) return tessary::ParameterError;
  tSpecific.format_path_val = *path;
  return 0;
}

int64_t HalveryClass::LoadStorageItem(JsonView storage_item, args::StorResClass& tStorage) {
  auto log = chan(ModName);
  // NAME, BASE_LNA and BASE_SIZE are all required, and are checked before anything is written to
  // tStorage.
  JsonView name = member(storage_item, "NAME");
  if (!name) {
    std::vector<std::string> keys;
    for (JsonView m : storage_item.items()) keys.push_back(m.key());
    log->logError(py::fmt("LoadStorageItem NAME not exist, keys %s", py::repr_list(keys)));
    return tessary::ParameterError;
  }
  JsonView lna = member(storage_item, "BASE_LNA");
  if (!lna) {
    log->logError("LoadStorageItem BASE_LNA not exist");
    return tessary::ParameterError;
  }
  JsonView size = member(storage_item, "BASE_SIZE");
  if (!size) {
    log->logError("LoadStorageItem BASE_SIZE not exist");
    return tessary::ParameterError;
  }
  tStorage.name = name.as_string();
  // The limit holds only for names that begin with "EF", and counts characters rather than bytes:
  // "EF" plus 13 more makes 15 and passes, one more is refused.
  if (tStorage.name.rfind("EF", 0) == 0 && utf8_length(tStorage.name) > 15) {
    log->logError(py::fmt("LoadStorageItem EF stor name len large then 15, name%s", tStorage.name));
    return tessary::ParameterError;
  }
  try {
    // Both texts are read as hexadecimal, so "100" means 256. A text that does not parse is caught
    // below and fails this storage with ParameterError.
    tStorage.base_lna = py::parse_int(lna.as_string(), 16);
    tStorage.base_size = py::parse_int(size.as_string(), 16);
    return 0;
  } catch (const std::exception& e) {
    log->logError(py::fmt("LoadStorageItem except, storage  %s ", tStorage.name));
    log->logCritical(py::fmt("\n A fatal error occurred: %s", std::string(e.what())));
  } catch (const abi::__forced_unwind&) {
    // This handler must stand before catch (...), which would otherwise swallow the unwinding of a
    // cancelled or exiting thread; glibc aborts the process when that happens.
    throw;  // the thread's own end, never a failure of the work
  } catch (...) {
    log->logError(py::fmt("LoadStorageItem unknown except, storage %s ", tStorage.name));
  }
  return tessary::ParameterError;
}

int64_t HalveryClass::LoadProdItem(JsonView prod_item, ProductClass& tProduct) {
  auto log = chan(ModName);
  // The order of steps matters: the name serves the messages, and the key list must be in place
  // before ProdFilePath resolves a file. On an error tProduct may be half filled, and
  // LoadPrMgrCfgAt drops it.
  JsonView name = member(prod_item, "prod_name");
  if (!name) {
    log->logWarn("LoadProdItem prod_name key not exist ");
    return tessary::ParameterError;
  }
  tProduct.name = name.as_string();
  log->logDebug(py::fmt("LoadProdItem product name %s", tProduct.name));

  if (JsonView keys = member(prod_item, "file_basedir_keys")) {
    // Only the text as a whole is stripped, not each key, and ProdFilePath wants an exact match,
    // so spaces around ";" should be avoided.
    tProduct.file_basedir_keys_list = py::split(py::strip(keys.as_string()), ";");
    log->logDebug(py::fmt("LoadProdItem file_basedir_val_list %s", py::repr_list(tProduct.file_basedir_keys_list)));
  }

  if (JsonView stors = member(prod_item, "storage_info")) {
    for (JsonView item : list_items(stors, "storage_info")) {
      auto stor = std::make_shared<args::StorResClass>();
      int64_t ret = LoadStorageItem(item, *stor);
      if (ret != 0) {
        log->logError(py::fmt("LoadProdItem storageItem fail %d", ret));
        return ret;
      }
      // NamedMap appends without checking and finds the first match, so a second storage of the
      // same name would be stored but never found.
      if (tProduct.storage_dict.contains(stor->name)) {
        log->logError(py::fmt("LoadProdItem product %s storage %s duplicated", tProduct.name, stor->name));
        return tessary::ParameterError;
      }
      log->logDebug(py::fmt("LoadProdItem storage_item %s", stor->name));
      tProduct.storage_dict.add(stor->name, stor);
    }
  }

  JsonView specific_item = member(prod_item, "specific_info");
  if (!specific_item) {
    log->logError("LoadProdItem specific_info not exist");
    return tessary::ParameterError;
  }
  // Filled apart and assigned only on success, so a refused format_path leaves the product's own
  // record untouched.
  SpecificClass specific;
  if (int64_t ret = LoadSpecificItem(specific_item, specific, tProduct); ret != 0) return ret;
  tProduct.specific_info = specific;

  struct BaseFile {
    const char* key;
    BaseIniCfgClass ProductClass::*record;
  };
  // Both files go through the same steps, with the member pointer naming the record to fill. Each
  // key is required, and the record is written only after its file was found to exist.
  for (const BaseFile& bf : {BaseFile{"base_uart_config_file", &ProductClass::tBaseUartIniCfg},
                             BaseFile{"base_usb_config_file", &ProductClass::tBaseUsbIniCfg}}) {
    JsonView v = member(prod_item, bf.key);
    if (!v) {
      log->logError(py::fmt("LoadProdItem key %s not exist", bf.key));
      return tessary::ParameterError;
    }
    BaseIniCfgClass base;
    auto path = ProdFilePath(bf.key, v.as_string(), tProduct);
    if (!path) return tessary::ParameterError;
    base.base_config_file_path = *path;
    int64_t ret = LoadBaseIniCfg(base);
    if (ret != 0) {
      log->logError(py::fmt("LoadProdItem LoadBaseIniCfg fail %d", ret));
      return ret;
    }
    tProduct.*bf.record = base;
  }
  return 0;
}

int64_t HalveryClass::LoadFurtherSecCfg(JsonView jsonfile) {
  auto log = chan(ModName);
  try {
    JsonView cfg = member(jsonfile, "further_sec_cfg");
    if (!cfg) {
      // The section is optional: without it both switches are off and the load goes on.
      tFurtherSecCfg->breq_ag_secdld_verirfy_en = 0;
      tFurtherSecCfg->pre_sec_verify_en = 0;
      return 0;
    }
    // A switch missing from the section is 0. For example, "1" for the first and 2 for the second
    // give 1 and 0. If the second value throws, the first has already been stored, but the call
    // reports ParameterError.
    for (auto [key, field] : {std::pair{"breq_ag_secdld_verirfy_en", &FurtherSecCfg::breq_ag_secdld_verirfy_en},
                              std::pair{"pre_sec_verify_en", &FurtherSecCfg::pre_sec_verify_en}}) {
      JsonView v = member(cfg, key);
      (*tFurtherSecCfg).*field = v ? switch_of(v) : 0;
    }
    log->logDebug(py::fmt("LoadFurtherSecCfg , breq_asdv %d, pre_sec_verify %d",
                          tFurtherSecCfg->breq_ag_secdld_verirfy_en, tFurtherSecCfg->pre_sec_verify_en));
    return 0;
  } catch (const std::exception& e) {
    log->logError("LoadFurtherSecCfg except");
    log->logCritical(py::fmt("\n A fatal error occurred: %s", std::string(e.what())));
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread's own end, never a failure of the work
  } catch (...) {
    log->logError("LoadFurtherSecCfg unknown except");
  }
  return tessary::ParameterError;
}

int64_t HalveryClass::LoadPrMgrCfg(const args::Configuration& args, bool from_package) {
  return LoadPrMgrCfgAt(args.prmgrcfg_path_para, from_package);
}

int64_t HalveryClass::LoadPrMgrCfgAt(const std::optional<std::string>& prmgrcfg_path_para, bool from_package) {
  auto log = chan(ModName);
  if (!prmgrcfg_path_para) {
    log->logError("LoadPrMgrCfg tool prmgrcfg_path_para attribute not exist");
    return tessary::ParameterError;
  }
  const std::string& path = *prmgrcfg_path_para;
  // A directory or a missing path ends here with FileNotExistErr, apart from FileCheckErr, which
  // stands for a file that is there but could not be read or processed.
  if (!support::is_regular_file(path)) {
    log->logWarn(py::fmt("LoadPrMgrCfg fail,  %s not exist", path));
    return tessary::FileNotExistErr;
  }
  // Kept in a member so that ProdFilePath sees it several calls down. The guard clears it on every
  // way out, returns and exceptions alike, so a later local load is not held to a package folder.
  from_package_ = from_package;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset_flag{from_package_};
  int64_t result = 0;
  try {
    const std::string text = support::read_text_file(path, support::kMaxJsonFileSize);
    support::Json doc = support::Json::parse(text);
    // Runs before the products, so a document that is no object already fails in here, as
    // ParameterError and not as FileCheckErr.
    if (LoadFurtherSecCfg(doc.view()) != 0) {
      log->logError("LoadPrMgrCfg LoadFurtherSecCfg error");
      return tessary::ParameterError;
    }
    JsonView sets = doc.get("product_sets");
    if (!sets) {
      log->logError("LoadPrMgrCfg product_sets not exist");
      return tessary::ParameterError;
    }
    for (JsonView item : list_items(sets, "product_sets")) {
      auto product = std::make_shared<ProductClass>();
      // Must come before LoadProdItem, which resolves relative paths against the folder of this
      // file.
      product->SetPrMgrCfgFile(path);
      result = LoadProdItem(item, *product);
      if (result != 0) {
        log->logError(py::fmt("LoadPrMgrCfg LoadProdItem fail %d", result));
        // Products added before the failing one stay in product_dict, so the caller must not use
        // the frame after a nonzero result.
        break;
      }
      // Also catches names left from an earlier load, which is why the callers reset the frame
      // first.
      if (product_dict.contains(product->name)) {
        log->logError(py::fmt("LoadPrMgrCfg LoadProdItem duplicated product %s", product->name));
        result = tessary::ParameterError;
        break;
      }
      product_dict.add(product->name, product);
    }
    return result;
  } catch (const std::exception& e) {
    log->logError(py::fmt("LoadPrMgrCfg except, path %s ", path));
    log->logCritical(py::fmt("\n A fatal error occurred: %s", std::string(e.what())));
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread's own end, never a failure of the work
  } catch (...) {
    log->logError(py::fmt("LoadPrMgrCfg unknown except, path %s ", path));
  }
  return tessary::FileCheckErr;
}

// ---- process-wide frames

namespace {
// One load at a time fills or reads the frames: a host may load outside
// the module lock while a line command loads.
support::DeferringMutex g_frames_mutex(support::LockRank::kProductFrames);
}  // namespace

HalveryClass& LocalFrame() {
  static HalveryClass frame;
  return frame;
}

HalveryClass& PackageFrame() {
  static HalveryClass frame;
  return frame;
}

int64_t LoadPrMgrProc(args::Configuration& args) {
  auto log = chan(ModName);
  std::lock_guard lock(g_frames_mutex);
  HalveryClass& frame = LocalFrame();
  // Only the load state is looked at: once loaded, a later call gets the same frame even if the
  // path or the file has changed.
  if (frame.GetLoadStat() == 1) {
    args.tHalvery = FrameOf(frame);
    log->logDebug("LoadPrMgrProc prev loaded");
    return 0;
  }
  // A load that failed earlier may have left products behind, and their names would now be refused
  // as duplicates.
  frame.reset();
  args.prmgrcfg_path_para = args.prmgrcfg_path;
  int64_t ret = frame.LoadPrMgrCfg(args);
  if (ret != 0) {
    log->logError(py::fmt("LoadPrMgrProc ret,  %d ", ret));
    frame.SetLoadStat(0);
    return ret;
  }
  // The file facts and the state are set only after success; on failure args.tHalvery keeps what
  // it held.
  frame.SetPrMgrCfgDigest(GetCmnFileCfgDigest(args.prmgrcfg_path));
  frame.SetLoadStat(1);
  frame.SetPrMgrCfgFile(args.prmgrcfg_path);
  args.tHalvery = FrameOf(frame);
  log->log(py::fmt("LoadPrMgrProc init loaded %s", args.prmgrcfg_path));
  return 0;
}

int64_t LdXPKPrMgrProc(args::Configuration& args) {
  auto log = chan(ModName);
  std::lock_guard lock(g_frames_mutex);
  HalveryClass& frame = PackageFrame();
  const std::string path = args.xpk_prmgrcfg_path;
  int64_t loadstat = frame.GetLoadStat();
  int64_t path_chg = frame.ChkPrMgrCfgFileChg(path);
  // The digest catches what the size misses: an edit that leaves the file at 2048 bytes gives
  // path_chg 0 but digest_chg 1, and the file is loaded again.
  int64_t digest_chg = GetCmnFileCfgDigest(path) != frame.GetPrMgrCfgDigest() ? 1 : 0;
  // The load state is needed besides the two comparisons, because a frame never loaded has an
  // empty digest, equal to that of an unreadable file.
  if (loadstat == 1 && path_chg == 0 && digest_chg == 0) {
    args.tXPKPRFrm = FrameOf(frame);
    log->logDebug("LdXPKPrMgrProc prev loaded");
    return 0;
  }
  log->log(py::fmt("LdXPKPrMgrProc update start, loadstat %d, path chg %d, digest chg %d", loadstat, path_chg,
                   digest_chg));
  if (!support::is_regular_file(path)) {
    log->log(py::fmt("LdXPKPrMgrProc %s not exist", path));
    // A missing package file is no error. The caller gets an empty frame while the process-wide
    // one is left alone, so a file that comes back unchanged is served without a new load.
    args.tXPKPRFrm = FrameOf(HalveryClass());
    return 0;
  }
  frame.reset();
  // LoadPrMgrCfg reads its path from this field, which LoadPrMgrProc sets as well; it holds the
  // file of the latest load attempt.
  args.prmgrcfg_path_para = path;
  int64_t ret = frame.LoadPrMgrCfg(args, true);
  if (ret != 0) {
    log->logError(py::fmt("LdXPKPrMgrProc ret,  %d ", ret));
    frame.SetLoadStat(0);
    frame.ClrPrMgrCfgDigest();
    return ret;
  }
  frame.SetPrMgrCfgDigest(GetCmnFileCfgDigest(path));
  frame.SetLoadStat(1);
  // The path is recorded before the size, which is taken from the file at the recorded path.
  frame.SetPrMgrCfgFile(path);
  frame.UpdPrMgrCfgFileSz();
  args.tXPKPRFrm = FrameOf(frame);
  log->log(py::fmt("LdXPKPrMgrProc init loaded %s", path));
  return 0;
}

int64_t GetSelProdFrLX(SelPrFrMSFCallPara& tSelPrFrLX, const HalveryClass& tXPKFrm, const HalveryClass& tLocalFrm) {
  auto log = chan(ModName);
  auto xpk = tXPKFrm.GetSelProd(tSelPrFrLX.selected_product);
  if (!xpk) log->logDebug(py::fmt("GetSelProdFrLX , tXPKFrm.GetPrMgrCfgFile() %s", tXPKFrm.GetPrMgrCfgFile()));
  auto local = tLocalFrm.GetSelProd(tSelPrFrLX.selected_product);
  if (!local)
    log->logDebug(py::fmt("GetSelProdFrLX , tLocalFrm.GetPrMgrCfgFile() %s", tLocalFrm.GetPrMgrCfgFile()));
  if (!xpk && !local) {
    // The return value is a found flag, not an error code as in the loaders. When nothing is
    // found, tProductSel and select_product_loc_or_xpk keep their earlier values, so callers must
    // look at the flag first.
    tSelPrFrLX.select_product_finded = 0;
    return 0;
  }
  tSelPrFrLX.select_product_finded = 1;
  // The package frame wins when both have the name. The pointer handed out is the frame's own
  // record, not a copy, so changes made through it show in that frame.
  if (xpk) {
    tSelPrFrLX.tProductSel = xpk;
    tSelPrFrLX.select_product_loc_or_xpk = 1;
  } else {
    tSelPrFrLX.tProductSel = local;
    tSelPrFrLX.select_product_loc_or_xpk = 0;
  }
  return 1;
}

}  // namespace halvery
