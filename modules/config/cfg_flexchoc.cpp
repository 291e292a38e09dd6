// Chip-id choice lists of flexible images: by ordered index (a file and a chip
// id per index) or by compare sequence (one file, the chip id of the first
// sequence it matches), and the presence check of a forced image's files.
#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/cfg_sections_util.h"
#include "config/paths.h"
#include "config/state.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;
using sections::has;

// Bounds both modes: indexes 0 to 5 are read, so an index6_chipid key has no effect.
constexpr int64_t max_choice_cnt = 6;
constexpr const char* kOrderedIndex = "file_chipid_by_ordered_index";
constexpr const char* kCompareSeq = "file_chipid_by_compare_seq";

std::string choice_path(const LoadCtx& ctx, const std::string& sect, const std::string& key,
                        const std::string& configured) {
  return ctx.ImagePath(sect, key, TransPlatPath(configured));
}

// Without the key the member keeps the value it already has.
void read_getattr_dbg(const IniDocument& conf, TFleximg& f) {
  if (has(conf, f.flexname, "flxchoc_allow_getattr_dbg"))
    f.flxchoc_allow_getattr_dbg = sections::read_num(conf, f.flexname, "flxchoc_allow_getattr_dbg", 0, "bool");
}

// One index of the ordered list, as configured.
struct OrderedKeys {
  // Presence is kept apart from the text because a key can exist with an empty value. An empty
  // chip id gets its own error later, not the one for a missing key.
  std::string path_key, chipid_key, compare_key;
  bool has_path = false, has_chipid = false;
  std::string path, chipid;
};

OrderedKeys read_ordered_keys(const IniDocument& conf, const std::string& sect, int64_t i) {
  OrderedKeys k;
  // Index 0 uses the plain "filepath" key, so for i = 0 the keys are filepath, index0_chipid and
  // index0_compseq, and for i = 2 they are filepath2, index2_chipid and index2_compseq.
  k.path_key = i == 0 ? std::string("filepath") : py::fmt("filepath%d", i);
  k.chipid_key = py::fmt("index%s_chipid", i);
  k.compare_key = py::fmt("index%s_compseq", i);
  if (has(conf, sect, k.path_key)) {
    k.path = sections::read_text(conf, sect, k.path_key);
    k.has_path = true;
  }
  if (has(conf, sect, k.chipid_key)) {
    k.chipid = sections::read_text(conf, sect, k.chipid_key);
    k.has_chipid = true;
  }
  return k;
}

// Presence and size of one choice file; the size only of a regular file.
struct Presence {
  // Both members stay 0 for a missing file, and that state is compared between the indexes.
  int64_t exists = 0;
  int64_t size = 0;
};

// Steps 5.5 and 5.6 for index i: presence, compare sequence, agreement with
// index 0. 0 or the code to return.
int64_t check_ordered_file(const Request& args, const IniDocument& conf, TFleximg& f, int64_t i, const OrderedKeys& k,
                           const std::string& abs, Presence& first, std::string& first_path) {
  auto ch = channel();
  Presence cur;
  // A missing file is no error by itself. It leaves cur at 0 and 0, and the comparison with index
  // 0 decides, so a list whose files are all missing passes here.
  if (!support::path_exists(abs)) {
    ch->logError(py::fmt("flexname %s,file:%s not exist", f.flexname, abs));
  } else if (!support::is_regular_file(abs)) {
    ch->logError(py::fmt("flexname %s,file:%s not a regular file", f.flexname, abs));
    return tessary::ParameterError;
  } else {
    cur = {1, static_cast<int64_t>(support::file_size(abs))};
    // The compare sequence is optional in this mode and is tested only for a file that exists.
    if (has(conf, f.flexname, k.compare_key)) {
      const std::string seq = sections::read_text(conf, f.flexname, k.compare_key);
      if (int64_t r = CompSeqFlxChocFile(args, abs, seq, 0); r != 0) {
        ch->logError(py::fmt("[%s]%s=%s, CompSeqFlxChocFile failed(0x%x) ", f.flexname, k.compare_key, seq, r));
        return r;
      }
    }
  }
  // Index 0 sets the reference for all later ones, so the caller has to start with it. If it has
  // 4096 bytes, an index 1 file of 4000 bytes or a missing one gives ParameterError.
  if (i == 0) {
    first = cur;
    first_path = abs;
    f.choice_universal_data_size = cur.size;
    ch->log(py::fmt("flexname %s, set choice universal size %d ", f.flexname, cur.size));
    return 0;
  }
  // Existence is compared separately because an empty file and a missing one both have size 0.
  if (cur.exists != first.exists) {
    ch->logError(py::fmt("flexname %s,file:%s exist(%d) ", f.flexname, first_path, first.exists));
    ch->logError(py::fmt("flexname %s,file:%s exist(%d) ", f.flexname, abs, cur.exists));
    ch->logError(py::fmt("flexname %s, one file not exist, but the other exist.", f.flexname));
    return tessary::ParameterError;
  }
  // All choices must share one size, because the record keeps a single choice_universal_data_size
  // for the whole image.
  if (cur.size != f.choice_universal_data_size) {
    ch->logError(py::fmt("flexname %s, previous choice universal size %d ", f.flexname, f.choice_universal_data_size));
    ch->logError(py::fmt("flexname %s, file:%s, cur_size_value %d ", f.flexname, abs, cur.size));
    ch->logError(py::fmt("[%s]%s=%s,file size not equal to choice universal size", f.flexname, k.path_key, k.path));
    return tessary::ParameterError;
  }
  return 0;
}

// Step 3 of the compare-sequence mode: the (chip id, sequence) pairs; nullopt
// when pair 0 is incomplete.
std::optional<std::vector<std::pair<std::string, std::string>>> read_seq_pairs(const IniDocument& conf,
                                                                               const std::string& sect) {
  auto ch = channel();
  std::vector<std::pair<std::string, std::string>> pairs;
  // Reading ends at the first incomplete pair. With pairs 0 and 1 complete and only a chip id at
  // index 2, two pairs are returned and index 3 is not looked at.
  for (int64_t i = 0; i < max_choice_cnt; ++i) {
    const std::string chipid_key = py::fmt("index%s_chipid", i);
    const std::string seq_key = py::fmt("index%s_compseq", i);
    std::string chipid, seq;
    int64_t chipid_valid = 0, seq_valid = 0;
    if (has(conf, sect, chipid_key)) {
      chipid = sections::read_text(conf, sect, chipid_key);
      chipid_valid = 1;
    }
    if (has(conf, sect, seq_key)) {
      seq = sections::read_text(conf, sect, seq_key);
      seq_valid = 1;
    }
    if (chipid_valid && seq_valid) {
      pairs.emplace_back(chipid, seq);
      continue;
    }
    // Pair 0 is mandatory, so a returned list holds at least one pair.
    if (i == 0) {
      ch->logError(py::fmt("flexname [%s],1st index_chipid_x_valid(%d), index_compseq_x_valid(%d), config not valid",
                           sect, chipid_valid, seq_valid));
      return std::nullopt;
    }
    ch->log(py::fmt("flexname [%s], idx %d index_chipid_x_valid(%d), index_compseq_x_valid(%d), break", sect, i,
                    chipid_valid, seq_valid));
    break;
  }
  return pairs;
}

}  // namespace

int64_t LoadFlxChocByOrderedIndex(const Request& args, const LoadCtx& ctx, TFleximg& f) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  ch->log(py::fmt("LoadFlxChocByOrderedIndex entry, flexname %s", f.flexname));
  // The caller must have stored the mode in the record first; LoadFlxChoiceInfo does so just
  // before calling.
  if (f.select_chipid_mode != kOrderedIndex) {
    ch->logError(py::fmt("LoadFlxChocByOrderedIndex flexname %s,select_chipid_mode not valid", f.flexname));
    return tessary::ParameterError;
  }
  // The paths of a choice image live in flx_choice_item_list, so the single path is set to empty
  // text.
  f.filepath = std::string();
  f.choice_universal_data_size = 0;
  // These two outlive the loop passes: index 0 fills them, and each later index is checked against
  // them.
  Presence first;
  std::string first_path;
  read_getattr_dbg(conf, f);
  for (int64_t i = 0; i < max_choice_cnt; ++i) {
    const OrderedKeys k = read_ordered_keys(conf, f.flexname, i);
    if (i == 0 && !(k.has_path && k.has_chipid)) {
      ch->logError(py::fmt("flexname [%s],1st choice key, filepath: exist(%d), chipid_for_filepath exist(%d), config not valid",
                           f.flexname, int64_t{k.has_path}, int64_t{k.has_chipid}));
      return tessary::ParameterError;
    }
    // The first index with neither key ends the list successfully, so configured entries after a
    // gap are ignored.
    if (!k.has_path && !k.has_chipid) return 0;
    // A path without a chip id, or the reverse, is an error here, whereas the compare-sequence
    // mode just ends its list at such an index past 0.
    if (k.has_path != k.has_chipid) {
      ch->logError(py::fmt("[%s]%s, valid(%d) ", f.flexname, k.path_key, int64_t{k.has_path}));
      ch->logError(py::fmt("[%s]%s, valid(%d) ", f.flexname, k.chipid_key, int64_t{k.has_chipid}));
      ch->logError(py::fmt("[%s]%s, [%s]%s config not paired ", f.flexname, k.path_key, f.flexname, k.chipid_key));
      return tessary::ParameterError;
    }
    const std::string abs = choice_path(ctx, f.flexname, k.path_key, k.path);
    // The file checks come before the test for an empty chip id, so a file error is the one
    // returned when both apply.
    if (int64_t r = check_ordered_file(args, conf, f, i, k, abs, first, first_path); r != 0) return r;
    if (k.chipid.empty()) {
      ch->logError(py::fmt("[%s]%s empty, not valid", f.flexname, k.chipid_key));
      return tessary::ParameterError;
    }
    // An entry is added only after its checks have passed. When a later index fails, the entries
    // before it stay in f, but take_choice_image returns without listing the image.
    f.flx_choice_item_list.emplace_back(k.chipid, abs);
  }
  return 0;
}

int64_t LoadFlxChocByCompareSeq(const Request& args, const LoadCtx& ctx, TFleximg& f) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  ch->log(py::fmt("LoadFlxChocByCompareSeq entry, flexname %s", f.flexname));
  if (f.select_chipid_mode != kCompareSeq) {
    ch->logError(py::fmt("LoadFlxChocByCompareSeq flexname %s,select_chipid_mode not valid", f.flexname));
    return tessary::ParameterError;
  }
  const auto pairs = read_seq_pairs(conf, f.flexname);
  // The pairs are checked before the file is looked at, so an incomplete pair 0 is an error even
  // when the file is missing.
  if (!pairs) return tessary::ParameterError;
  f.filepath = std::string();
  f.choice_universal_data_size = 0;
  read_getattr_dbg(conf, f);
  std::string configured;
  if (has(conf, f.flexname, "filepath")) configured = sections::read_text(conf, f.flexname, "filepath");
  const std::string path = choice_path(ctx, f.flexname, "filepath", configured);
  // A missing file keeps the chip id "0", which no chip's id text (two hex
  // digits per byte) can equal.
  std::string chipid = "0";
  // Stays 0 for a missing file, matching what the ordered mode records.
  int64_t size = 0;
  if (!support::path_exists(path)) {
    ch->logError(py::fmt("flexname %s,file:%s not exist", f.flexname, path));
  } else {
    if (support::is_regular_file(path)) size = static_cast<int64_t>(support::file_size(path));
    bool found = false;
    // The first matching pair wins, so the order of the indexes matters: if the sequences of index
    // 0 and index 1 both match, the chip id of index 0 is used. Any nonzero result counts as no
    // match, so a malformed sequence does not end the search.
    for (const auto& [id, seq] : *pairs) {
      if (CompSeqFlxChocFile(args, path, seq, 1) == 0) {
        chipid = id;
        found = true;
        break;
      }
    }
    // An existing file that fits no sequence is an error, while a missing one goes on with the
    // placeholder chip id. The presence check for forced images comes later, in
    // ChkRaiseFlxChocPath.
    if (!found) {
      ch->logError(py::fmt("flexname %s,file:%s exist, compseq not found", f.flexname, path));
      return tessary::ParameterError;
    }
  }
  f.choice_universal_data_size = size;
  // This mode adds exactly one entry, whichever pair matched.
  f.flx_choice_item_list.emplace_back(chipid, path);
  return 0;
}

int64_t ChkRaiseFlxChocPath(const Request& args, StateRecords& rec, TFleximg& f) {
  auto ch = channel();
  // Images that are not forced pass without a look at the disk, so their lost files are tolerated.
  if (f.file_optional_or_forced != 1) return 0;
  if (f.flx_choice_item_list.empty()) {
    ch->logError(py::fmt("ChkRaiseFlxChocPath flexname %s fail, file list len 0", f.flexname));
    return tessary::FileNotExistErr;
  }
  // Points at a path inside f's own list, so that list must not change until ForcedFlxFileLost has
  // used it.
  const std::string* missing = nullptr;
  for (size_t k = 0; k < f.flx_choice_item_list.size(); ++k) {
    const std::string& path = f.flx_choice_item_list[k].second;
    if (!support::path_exists(path)) {
      ch->logError(py::fmt("ChkRaiseFlxChocPath flexname %s, %d:%s, file not exist", f.flexname, k, path));
      missing = &path;
      // One missing file is enough for the image to count as lost, and only the first one found is
      // reported.
      break;
    }
    ch->log(py::fmt("ChkRaiseFlxChocPath flexname %s, %d:%s, file exist", f.flexname, k, path));
  }
  if (!missing) {
    ch->logError(py::fmt("ChkRaiseFlxChocPath flexname %s pass", f.flexname));
    return 0;
  }
  const int64_t ret = ForcedFlxFileLost(args, rec, f, *missing, "ChkRaiseFlxChocPath");
  // The code is 0 only when a package is in use. The image is then marked and kept, while without
  // a package the error goes back and f stays unmarked.
  if (ret == 0) f.SetFlxChocLostButFrcValid();
  return ret;
}

}  // namespace quillet
