#include "packer/compress.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "packer/expr.h"
#include "packer/lzma_stream.h"
#include "packer/mapfile.h"
#include "support/json.h"

namespace brenko {

using support::Json;
using support::JsonView;

namespace {

bool EnsureDirOf(const std::string& path, const char* fmt) {
  std::string dir = GetFileDir(path);
  if (dir.empty() || FileExists(dir)) return true;  // a bare name lives in the current folder
  if (MakeDirs(dir)) return true;
  PrintErrorWithCode(fmt, dir.c_str());
  return false;
}

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string StrKey(JsonView obj, const char* key) {
  JsonView v = obj.get(key);
  if (!v.is_string()) throw ConfigError(FormatString("'%s' must be a string", key));
  return v.as_string();
}

// An output file of a fixed size: pieces laid over 0xFF filling, a later piece
// over an earlier one; written front to back, never held whole.
class ImageCanvas {
 public:
  explicit ImageCanvas(uint64_t size) : size_(size) {}
  uint64_t size() const { return size_; }
  void put(uint64_t at, Bytes bytes) { pieces_.push_back({at, std::move(bytes), {}}); }
  void put_view(uint64_t at, std::span<const uint8_t> view) { pieces_.push_back({at, {}, view}); }

  bool write(FILE* f) const {
    std::vector<uint64_t> cuts{0, size_};
    for (const auto& p : pieces_) {
      cuts.push_back(std::min(p.at, size_));
      cuts.push_back(std::min(p.at + p.bytes().size(), size_));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    const Bytes fill(65536, 0xFF);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      uint64_t from = cuts[i], n = cuts[i + 1] - cuts[i];
      auto top = std::find_if(pieces_.rbegin(), pieces_.rend(),
                              [&](const Piece& p) { return p.at <= from && from < p.at + p.bytes().size(); });
      if (top != pieces_.rend()) {
        if (!WriteAll(f, top->bytes().data() + (from - top->at), n)) return false;
        continue;
      }
      for (uint64_t k; n > 0; n -= k) {
        k = std::min<uint64_t>(n, fill.size());
        if (!WriteAll(f, fill.data(), k)) return false;
      }
    }
    return true;
  }

 private:
  struct Piece {
    uint64_t at;
    Bytes owned;
    std::span<const uint8_t> view;
    std::span<const uint8_t> bytes() const { return owned.empty() ? view : std::span<const uint8_t>(owned); }
  };
  uint64_t size_;
  std::vector<Piece> pieces_;
};

// The threads a run may keep busy: the cores this process may run on, at
// most kMaxWorkers, never more than there are jobs.
constexpr size_t kMaxWorkers = 16;

size_t Workers(size_t jobs) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const size_t cores = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<size_t>(CPU_COUNT(&set))
                                                                    : std::thread::hardware_concurrency();
  return std::clamp<size_t>(std::min(cores, jobs), 1, kMaxWorkers);
}

// Runs job(0) .. job(n - 1), each once, on a bounded pool of threads, the
// calling one among them; returns when all have ended, throwing what the
// first job that threw threw. A thread that cannot be started leaves its
// share to the others.
void RunAtOnce(size_t n, const std::function<void(size_t)>& job) {
  std::atomic<size_t> taken{0};
  std::mutex mutex;
  std::exception_ptr thrown;
  auto take = [&] {
    for (size_t i; (i = taken.fetch_add(1)) < n;) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!thrown) thrown = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    for (size_t k = 1; k < Workers(n); ++k) pool.emplace_back(take);
  } catch (const std::system_error&) {
  }
  take();
  for (auto& t : pool) t.join();
  if (thrown) std::rethrow_exception(thrown);
}

// `check` run on a thread of its own, or, in debug mode (whose traces keep
// their order) or without a thread to spare, when its answer is asked for.
std::future<bool> Beside(std::function<bool()> check) {
  if (!IsDebugMode()) {
    try {
      return std::async(std::launch::async, check);
    } catch (const std::system_error&) {
    }
  }
  return std::async(std::launch::deferred, std::move(check));
}

// What the layout pass takes of one section, worked out beforehand: its
// digest and, when it is to be compressed, its LZMA stream (rc the
// encoder's answer; a stream that would not fit in the section's length is
// kLzmaWriteError).
struct SectionWork {
  std::span<const uint8_t> src;  // empty: nothing to work out (no bytes, or beyond the input)
  bool compress = false;
  Bytes digest;
  Bytes stream;
  int rc = kLzmaOk;
};

void Encode(SectionWork& w) {
  w.stream.resize(w.src.size());
  size_t count = 0;
  w.rc = LzmaCompressBuffer(w.stream.data(), w.stream.size(), count, w.src.data(), w.src.size());
  w.stream.resize(w.rc == kLzmaOk ? count : 0);
}

// Every section of `a`'s groups, in their order, digested and encoded at
// once on the machine's cores, the longest encodings first.
std::vector<SectionWork> WorkSections(const ZipArgs& a, const Bytes& input) {
  std::vector<SectionWork> work;
  for (const auto& g : a.groups) {
    for (const auto& s : g.sections) {
      SectionWork& w = work.emplace_back();
      const uint64_t pos = static_cast<uint32_t>(s.addr - a.flashloadAddr);
      if (s.origlen == 0 || pos + s.origlen > input.size()) continue;  // reported by the layout pass
      w.src = std::span<const uint8_t>(input.data() + pos, s.origlen);
      w.compress = s.compressed();
    }
  }
  // A job is one encoding or one digest: job j below the number of
  // encodings encodes order[j], the others digest the sections in turn.
  std::vector<size_t> order;
  for (size_t k = 0; k < work.size(); ++k)
    if (work[k].compress) order.push_back(k);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return work[x].src.size() > work[y].src.size(); });
  RunAtOnce(order.size() + work.size(), [&](size_t j) {
    if (j < order.size()) return Encode(work[order[j]]);
    SectionWork& w = work[j - order.size()];
    if (!w.src.empty()) w.digest = Sha256Of(w.src);
  });
  return work;
}

}  // namespace

// ---- options and configuration ---------------------------------------------------------

bool ParseZipArgs(int& index, int argc, char** argv, ZipArgs& args) {
  while (index + 1 < argc) {
    ++index;
    const char* a = argv[index];
    if (a[0] != '-') continue;
    std::string name = Lowered(a + 1);
    std::string value;
    if (name == "bin" || name == "cfg" || name == "map" || name == "prh" || name == "out") {
      if (!TakeValue(argc, argv, index, value)) return false;
    }
    if (name == "bin") {
      args.bin = value;
    } else if (name == "cfg") {
      args.cfg = value;
    } else if (name == "map") {
      args.map = value;
    } else if (name == "prh") {
      args.prh = value;
      if (!EnsureDirOf(value, "Creating h file out dir %s failed!")) return false;
    } else if (name == "out") {
      args.out = value;
      if (!EnsureDirOf(value, "Creating out dir %s failed!")) return false;
    } else {
      PrintLine("Unknown arg : " + name);
      return false;
    }
  }
  bool complete = true;
  for (const auto& [option, value] : {std::pair{"-bin", &args.bin}, {"-cfg", &args.cfg}, {"-map", &args.map},
                                      {"-out", &args.out}}) {
    if (!value->empty()) continue;
    PrintError("Missing option %s", option);
    complete = false;
  }
  return complete;
}

bool LoadZipConfig(ZipArgs& args) {
  Bytes raw;
  if (!ReadWholeFile(args.cfg, raw)) {
    PrintErrorWithCode("Open file %s failed!", args.cfg.c_str());
    return false;
  }
  std::string text(raw.begin(), raw.end());
  if (text.empty()) {
    PrintError("Get null string in file %s", args.cfg.c_str());
    return false;
  }
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const support::JsonParseError& e) {
    PrintError("Error parser json before: %s", text.substr(e.offset).c_str());
    return false;
  }
  JsonView memfile = doc.view().get("memfile");
  if (!memfile.is_string()) {
    PrintError("Invalid zip configuration %s: %s", args.cfg.c_str(), "'memfile' must be a string");
    return false;
  }
  const std::string header = GetFileDir(args.map) + memfile.as_string();
  args.header = header;
  const std::vector<std::string> headers{header};
  uint32_t max_grp = 0;
  auto macro = [&](const std::string& name, uint32_t& value) {
    std::string region;
    if (EvalHeaderDefine(headers, name, value, region)) return true;
    PrintError("Find macro definition '%s' failed in file %s", name.c_str(), header.c_str());
    return false;
  };
  try {
    JsonView root = doc.view();
    std::string load_addr = StrKey(root, "flashloadAddr");
    std::string load_size = StrKey(root, "flashloadSize");
    std::string xip_end = StrKey(root, "flashxipEnding");
    JsonView mg = root.get("unzipGrpMaxSize");
    if (mg.is_string()) {
      if (!macro(mg.as_string(), max_grp)) return false;
    } else if (mg.is_number()) {
      max_grp = static_cast<uint32_t>(mg.as_int());
    } else if (mg && !mg.is_null()) {
      throw ConfigError("'unzipGrpMaxSize' must be a string, a number or null");
    }
    if (!macro(load_addr, args.flashloadAddr) || !macro(load_size, args.flashloadSize)) return false;
    if (!GetMapProvideValue(args.map, xip_end, "PROVIDE", args.flashxipEnding)) {
      PrintError("Find definition '%s' failed in file %s", xip_end.c_str(), args.map.c_str());
      return false;
    }
    JsonView rl = root.get("ramlayout");
    if (rl && !rl.is_null()) {
      if (!rl.is_object()) throw ConfigError("'ramlayout' must be an object");
      const char* keys[6] = {"psramstartAddr", "psramendAddr", "psramNCstartAddr",
                             "psramNCendAddr", "msmbNCstartAddr", "msmbNCendAddr"};
      uint32_t* dst[6] = {&args.psram.psramstartAddr, &args.psram.psramendAddr, &args.psram.psramNCstartAddr,
                          &args.psram.psramNCendAddr, &args.psram.msmbNCstartAddr, &args.psram.msmbNCendAddr};
      std::string names[6];
      for (int i = 0; i < 6; ++i) names[i] = StrKey(rl, keys[i]);
      args.psram.imgtype = StrKey(root, "imgtype").substr(0, 16);
      for (int i = 0; i < 6; ++i) {
        if (!GetMapSymbolValue(args.map, names[i], *dst[i])) {
          PrintError("Find definition '%s' failed in file %s", names[i].c_str(), args.map.c_str());
          return false;
        }
      }
    }
    DebugTrace("flashloadAddr:0x%08x, flashxipEnding:0x%08x", args.flashloadAddr, args.flashxipEnding);

    std::vector<uint8_t> types;
    std::vector<std::string> names;
    JsonView grps = root.get("sectGrp");
    if (grps && !grps.is_array()) throw ConfigError("'sectGrp' must be an array");
    for (JsonView g : grps.items()) {
      SectionGroup grp;
      JsonView id = g.get("grpId");
      if (!id.is_number()) throw ConfigError("'grpId' must be a number");
      grp.grpId = static_cast<uint8_t>(id.as_int() & 0xFF);
      JsonView gs = g.get("grpSize");
      if (gs.is_string()) {
        if (!macro(gs.as_string(), grp.grpSize)) return false;
      } else if (gs.is_number()) {
        grp.grpSize = static_cast<uint32_t>(gs.as_int());
      } else {
        throw ConfigError("'grpSize' must be a string or a number");
      }
      JsonView sects = g.get("sect");
      if (sects && !sects.is_array()) throw ConfigError("'sect' must be an array");
      for (JsonView s : sects.items()) {
        std::string secname = StrKey(s, "secname"), sectype = StrKey(s, "sectype");
        uint8_t flags = (s.get("isCompressed").is_true() ? 1 : 0) | (s.get("isTextCode").is_true() ? 16 : 0);
        uint32_t type = 0;
        if (!macro(sectype, type)) return false;
        SectionInfo info;
        if (!GetMapSectionInfo(args.map, secname, info)) {
          PrintError("Find section %s failed", secname.c_str());
          return false;
        }
        if (info.origlen == 0) continue;
        info.type = static_cast<uint8_t>(type);
        info.flags = flags;
        info.grpId = grp.grpId;
        if (std::find(types.begin(), types.end(), info.type) != types.end()) {
          PrintError("Repeated sectype '%s' in file '%s'", sectype.c_str(), args.cfg.c_str());
          return false;
        }
        if (std::find(names.begin(), names.end(), secname) != names.end()) {
          PrintError("Repeated secname '%s' in file '%s'", secname.c_str(), args.cfg.c_str());
          return false;
        }
        types.push_back(info.type);
        names.push_back(secname);
        grp.sections.push_back(info);
        DebugTrace("name:%s, type:[%s, %d], ziped:%d, textcode:%d,  origaddr:0x%08x, origlen:0x%08x, newaddr:0x%08x",
                   secname.c_str(), sectype.c_str(), info.type, info.flags & 0xF, info.flags >> 4, info.origaddr,
                   info.origlen, info.addr);
      }
      std::sort(grp.sections.begin(), grp.sections.end(), [](const auto& a, const auto& b) { return a.addr < b.addr; });
      grp.count = static_cast<uint8_t>(grp.sections.size());
      args.groups.push_back(std::move(grp));
    }
  } catch (const ConfigError& e) {
    PrintError("Invalid zip configuration %s: %s", args.cfg.c_str(), e.what());
    return false;
  }
  std::stable_sort(args.groups.begin(), args.groups.end(), [](const auto& a, const auto& b) { return a.grpId < b.grpId; });
  uint32_t total = 0;
  for (size_t j = 0; j < args.groups.size(); ++j) {
    if (args.groups[j].grpId != j) {
      PrintError("Unexpected group id %s at No.%d", std::to_string(args.groups[j].grpId).c_str(), static_cast<int>(j));
      return false;
    }
    total += static_cast<uint32_t>(args.groups[j].sections.size());
  }
  if (max_grp != 0) {
    for (const auto& g : args.groups) {
      uint64_t sum = 0;
      for (const auto& s : g.sections) sum += s.origlen;
      if (max_grp < 56ull * total + 20 + sum) {
        PrintError("UnzipGrpMaxSize(%d) < group(%d) size (%d), section count:%u", static_cast<int>(max_grp), g.grpId,
                   static_cast<int>(sum), total);
        return false;
      }
    }
  }
  return true;
}

// ---- compressor ------------------------------------------------------------------------

bool CheckSectionContinuity(const ZipArgs& args, std::vector<SectionInfo> sections) {
  std::sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) { return a.addr < b.addr; });
  uint32_t expected = args.flashxipEnding;
  for (const auto& s : sections) {
    if (s.origlen == 0) continue;
    if (s.addr != expected) {
      PrintLine("Error: " + FormatString("Invalid address between 0x%08x and 0x%08x", expected, s.addr));
      return false;
    }
    expected = s.addr + s.origlen;
  }
  return true;
}

void PrintLayoutTable(std::vector<LayoutRow> rows) {
  PrintTableRow({"", "Start", "End", "Size", "Used"}, true);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  uint32_t size = 0, used = 0;
  for (const auto& r : rows) {
    PrintTableRow({r.name, FormatString("0x%08x", r.start), FormatString("0x%08x", r.end), FormatString("%u", r.size),
                   FormatString("%u", r.used)},
                  false);
    size += r.size;
    used += r.used;
  }
  PrintTableRow({"Total", "", "", FormatString("%u", size), FormatString("%u", used)}, false);
  PrintLine("");
}

bool WriteZipImage(ZipArgs& a, std::vector<SectionSizeEntry> listing, std::shared_ptr<EntityLayout>& layout,
                   bool print_layout, std::unique_ptr<Output>& pending, std::future<bool>& checked) {
  std::vector<SectionInfo> sorted;
  for (const auto& g : a.groups) sorted.insert(sorted.end(), g.sections.begin(), g.sections.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.addr < y.addr; });

  Bytes input;
  if (!ReadWholeFile(a.bin, input)) {
    PrintErrorWithCode("Open file %s failed", a.bin.c_str());
    return false;
  }
  const uint64_t insize = input.size();
  if (SamePath(a.bin, a.out)) {
    PrintError("output file %s is also the input", a.out.c_str());
    return false;
  }
  const uint32_t xip = a.flashxipEnding - a.flashloadAddr;
  if (xip >= insize) {
    PrintError("Error value 'flashxipEnding' %u, file %s, len:%u", xip, a.bin.c_str(), static_cast<unsigned>(insize));
    return false;
  }
  if (xip >= a.flashloadSize) {
    PrintError("Error value 'flashxipEnding' %u, defined flash size : %u", xip, a.flashloadSize);
    return false;
  }
  ImageCanvas image(a.flashloadSize);
  image.put_view(0, std::span<const uint8_t>(input.data(), xip));
  DebugTrace("Encode proc:");

  for (auto& g : a.groups) {
    for (auto& s : g.sections) {
      auto it = std::find_if(listing.begin(), listing.end(), [&](const auto& e) { return e.lma == s.addr; });
      if (it == listing.end()) {
        PrintError("Get section info from sections failed, load addr: 0x%08x, orig addr:08%08x", s.addr, s.origaddr);
        return false;
      }
      s.kind = static_cast<uint8_t>(it->kind());
      listing.erase(it);
    }
  }
  uint32_t n_sections = 0;
  for (const auto& g : a.groups) n_sections += static_cast<uint32_t>(g.sections.size());
  const bool v2 = RamLayoutComplete(a);

  const std::vector<SectionWork> work = WorkSections(a, input);
  size_t next = 0;
  std::vector<LayoutRow> rows;
  uint32_t total = 0;
  for (size_t i = 0; i < a.groups.size(); ++i) {
    SectionGroup& g = a.groups[i];
    const bool last = i + 1 == a.groups.size();
    Bytes data;
    DebugTrace("grpid:%d, grpsize:%d", g.grpId, g.grpSize);
    if (last) data.assign(12 + 56 * static_cast<size_t>(n_sections), 0xFF);
    for (auto& s : g.sections) {
      if (s.origlen == 0) {
        ++next;
        s.newlen = 0;
        s.addr = static_cast<uint32_t>(data.size());
        continue;
      }
      uint32_t pos = s.addr - a.flashloadAddr;
      if (static_cast<uint64_t>(pos) + s.origlen > insize) {
        PrintError("Read bin file overflow, file pointer:0x%08x, len:0x%08x, file size:%llu", pos, s.origlen,
                   static_cast<unsigned long long>(insize));
        return false;
      }
      const uint8_t* src = input.data() + pos;
      const SectionWork& w = work[next++];
      DebugTrace("origaddr: 0x%08x, fread 0x%08x, len 0x%08x", s.origaddr, pos, s.origlen);
      DumpDebugFile(FormatString("en_%x_unzip_%x.bin", s.origaddr, s.origlen), src, s.origlen);
      std::memcpy(s.digest.data(), w.digest.data(), 32);
      bool stored = false;
      if (s.compressed()) {
        // The stream must be shorter than the section to be worth storing.
        if (w.rc != kLzmaOk && w.rc != kLzmaWriteError) {
          PrintError("Encode error: 0x%08x", s.origlen);
          return false;
        }
        if (w.rc == kLzmaOk && w.stream.size() < s.origlen) {
          const auto count = static_cast<uint32_t>(w.stream.size());
          DumpDebugFile(FormatString("en_%x_zip_%x.bin", s.origaddr, count), w.stream.data(), count);
          DebugTrace("origaddr: 0x%08x, encoded len 0x%08x", s.origaddr, count);
          s.addr = static_cast<uint32_t>(data.size());
          s.newlen = count;
          data.insert(data.end(), w.stream.begin(), w.stream.end());
          stored = true;
        } else {
          s.flags &= 0xF0;
        }
      }
      if (!stored) {
        s.addr = static_cast<uint32_t>(data.size());
        s.newlen = s.origlen;
        data.insert(data.end(), src, src + s.origlen);
      }
      data.insert(data.end(), PadToAlign(static_cast<uint32_t>(data.size()), 4), 0xFF);
    }
    const uint32_t end = static_cast<uint32_t>(data.size());
    if (v2 && !layout) {
      layout = std::make_shared<EntityLayout>();
      CopyPsramBlock(layout->psram, a.psram);
      layout->entries = listing;
    }
    const uint32_t tail_size = v2 ? 20 + EntityLayoutSize(*layout) : 20 + 12 * static_cast<uint32_t>(listing.size());
    if (i == 0) {
      if (static_cast<uint64_t>(end) + tail_size > g.grpSize) {
        PrintError("group %d size %u, ziped data size:%u, tail size : %u", g.grpId, g.grpSize, end, tail_size);
        return false;
      }
      if (a.groups.size() == 1 && static_cast<uint64_t>(end) + tail_size > a.flashloadSize - xip) {
        PrintError("data size %u exceeds the reserved, flash size: %u, XipEnding %u", end + tail_size, a.flashloadSize, xip);
        return false;
      }
    } else if (end > g.grpSize) {
      PrintError("group %d size %u, ziped data size:%u", g.grpId, g.grpSize, end);
      return false;
    }
    uint32_t region;
    if (last) {
      uint32_t pad = PadToAlign(end, 4096);
      data.insert(data.end(), pad, 0xFF);
      if (i == 0 && pad < tail_size) data.insert(data.end(), 4096, 0xFF);
      region = static_cast<uint32_t>(data.size());
    } else {
      region = g.grpSize;
    }
    uint64_t new_total = static_cast<uint64_t>(total) + region;
    if (new_total > a.flashloadSize - xip) {
      PrintError("flashXIPLimit[%u] + ziped data size[%u] > filesize[%u], Exceeding the defined file size limit.", xip,
                 static_cast<uint32_t>(new_total), a.flashloadSize);
      return false;
    }
    total = static_cast<uint32_t>(new_total);
    const uint32_t start = a.flashloadSize - total;
    rows.push_back({FormatString("Grp_%u", g.grpId), start, start + region, region, end});
    for (auto& s : g.sections) s.addr += start;
    if (IsDebugMode()) DumpDebugFile(FormatString("grp0%d.bin", g.grpId), data.data(), static_cast<uint32_t>(data.size()));
    DebugTrace("fout write 0x%08x, len 0x%08x", start, static_cast<unsigned>(data.size()));
    image.put(start, std::move(data));
  }
  const uint32_t compstart = a.flashloadSize - total;
  rows.push_back({"Unziped", 0, xip, xip, xip});
  rows.push_back({"Padding", xip, compstart, compstart - xip, 0});
  if (print_layout) PrintLayoutTable(rows);

  if (!a.groups.empty()) {
    support::ByteWriter blk;
    blk.u32(kSectionBlockStart).u32(n_sections);
    for (const auto& cfg : sorted) {
      for (const auto& g : a.groups) {
        for (const auto& s : g.sections) {
          if (s.origaddr == cfg.origaddr && s.origlen == cfg.origlen && s.type == cfg.type) {
            blk.bytes(s.encode());
            DebugTrace("type:%d, ziped:%d, textcode:%d, origaddr:0x%08x, origlen:0x%08x, newaddr:0x%08x, newlen:0x%08x, sect flag: %s",
                       s.type, s.flags & 0xF, s.flags >> 4, s.origaddr, s.origlen, s.addr, s.newlen,
                       s.kind == 1 ? "CODE" : "DATA");
          }
        }
      }
    }
    blk.u32(kSectionBlockEnd);
    image.put(compstart, blk.take());
  }
  ImageTail tail;
  tail.xiplimit = xip;
  tail.compstart = compstart;
  tail.structVersion = v2 ? 2 : 1;
  Bytes tail_body;
  if (v2) {
    tail_body = SerializeEntityLayout(*layout);
    tail.layoutSize = static_cast<uint32_t>(tail_body.size());
    PrintText(FormatString("psram noret start addr: 0x%08x, psram noret end addr: 0x%08x\n", a.psram.psramstartAddr,
                           a.psram.psramendAddr));
  } else {
    tail.entryCount = static_cast<uint8_t>(listing.size());
    for (const auto& e : listing) {
      Bytes b = e.encode();
      tail_body.insert(tail_body.end(), b.begin(), b.end());
    }
  }
  Bytes tb = tail.encode();
  tail_body.insert(tail_body.end(), tb.begin(), tb.end());
  if (tail_body.size() > image.size() - compstart) {
    PrintError("tail of %u bytes does not fit the image", static_cast<unsigned>(tail_body.size()));
    return false;
  }
  const uint64_t tail_at = image.size() - tail_body.size();
  image.put(tail_at, std::move(tail_body));
  // Written last, and checked before the caller puts it in place.
  std::string outdir = GetFileDir(a.out);
  if (!outdir.empty() && !FileExists(outdir)) MakeDirs(outdir);
  auto out = std::make_unique<Output>(a.out);
  if (!*out || !image.write(out->get()) || fflush(out->get()) != 0) {
    PrintErrorWithCode("write file %s failed", a.out.c_str());
    return false;
  }
  ZipArgs written = a;
  written.out = out->tmp();
  const std::string report = FormatString("\nImage file: %s, available size: %u, real image size(aligned):%u\n",
                                          a.out.c_str(), compstart - xip, total + xip);
  const int fd = fileno(out->get());
  checked = Beside([written, report, fd] {
    // Its bytes go to the disk meanwhile as well, leaving little to the sync
    // of its commit (which reports a failure).
    ::fdatasync(fd);
    if (!CheckZipImage(written)) return false;
    PrintText(report);
    return true;
  });
  pending = std::move(out);
  return true;
}

bool BuildZipImage(ZipArgs& a, std::vector<SectionSizeEntry> listing, std::shared_ptr<EntityLayout>& layout,
                   bool print_layout, std::unique_ptr<Output>& pending) {
  std::future<bool> checked;
  if (WriteZipImage(a, std::move(listing), layout, print_layout, pending, checked) && checked.get()) return true;
  pending.reset();
  return false;
}

bool ZipSections(ZipArgs& args) {
  try {
    if (!LoadZipConfig(args)) return false;
    std::vector<SectionInfo> all;
    bool any_compressed = false;
    for (const auto& g : args.groups) {
      for (const auto& s : g.sections) {
        all.push_back(s);
        any_compressed |= s.compressed();
      }
    }
    std::vector<CommandFile> inputs{{"-bin", args.bin}, {"-cfg", args.cfg}, {"-map", args.map},
                                    {"memory-layout header", args.header}};
    if (!any_compressed) {
      if (!OutputsApart(inputs, {{"-out", args.out}})) return false;
      if (!CopyFile(args.bin, args.out)) {
        PrintErrorWithCode("copy %s to %s failed", args.bin.c_str(), args.out.c_str());
        return false;
      }
      return true;
    }
    // The zipped image, the PSRAM header and the ELF file the block is
    // appended to, each apart from the others and from what is read.
    std::string elf_path = args.out, size_path = args.out;
    ChangeFileExt(elf_path, ".elf");
    ChangeFileExt(size_path, ".size");
    if (GetFileExt(args.out) == ".bin") inputs.push_back({"section listing", size_path});
    inputs.push_back({"ELF file", elf_path});
    if (!OutputsApart(inputs, {{"-out", args.out},
                               {"-prh", RamLayoutComplete(args) ? args.prh : std::string()},
                               {"ELF file", elf_path}}))
      return false;
    if (!CheckSectionContinuity(args, all)) return false;
    std::unique_ptr<Output> header, zipped, elf;
    if (RamLayoutComplete(args)) {
      if (args.prh.empty()) {
        PrintError("Psram header file error: parameter is missing or invalid!");
        return false;
      }
      if (!WritePsramHeader(args, header)) return false;
    }
    std::vector<SectionSizeEntry> listing;
    if (!GetSectionSizes(args.out, listing)) return false;
    std::vector<SectionGroup> saved = args.groups;
    std::shared_ptr<EntityLayout> layout;
    std::future<bool> checked;  // ends before `zipped`, whose file it reads
    const bool written = WriteZipImage(args, listing, layout, true, zipped, checked);
    // The image is checked during the pause before the ELF file is written.
    if (written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!written || !checked.get()) {
      PrintError("Encounter error at ziped section");
      return false;
    }
    SI_Chdr hdr;
    hdr.flashloadAddr = args.flashloadAddr;
    hdr.flashxipEnding = args.flashxipEnding;
    hdr.flashloadSize = args.flashloadSize;
    hdr.groupCount = static_cast<uint32_t>(saved.size());
    // Every output is whole before any is put in place.
    if (!WriteCompressInfo(hdr, args.out, zipped->tmp(), saved, layout, elf)) return false;
    if (header && !header->commit()) {
      PrintErrorWithCode("Open file %s failed", args.prh.c_str());
      return false;
    }
    if (!zipped->commit()) {
      PrintErrorWithCode("write file %s failed", args.out.c_str());
      return false;
    }
    return elf->commit();
  } catch (const std::exception& e) {
    PrintError("Zip section error:%s", e.what());
  }
  return false;
}

// ---- restore ---------------------------------------------------------------------------

bool ParseUnzipArgs(int argc, char** argv, int& index, std::string& in, std::string& out) {
  if (argc < 4 || index + 2 >= argc) {
    PrintLine("Invalid arg count:" + std::to_string(argc));
    return false;
  }
  in = StripQuotes(argv[index + 1]);
  out = StripQuotes(argv[index + 2]);
  index += 2;
  return true;
}

namespace {

// One compressed section's stream decoded: the decoder's answer and the bytes.
struct Decoded {
  int rc = kLzmaOk;
  Bytes bytes;
};

// The streams of the compressed sections among `recs` decoded at once on
// the machine's cores, each sized by its declaration (a stream may expand to
// six times the file); null for a section out of the file's bounds.
std::vector<std::optional<Decoded>> DecodeSections(const Bytes& data, const std::vector<SectionInfo>& recs) {
  const uint64_t max_decoded = data.size() * 6ull;
  std::vector<std::optional<Decoded>> decoded(recs.size());
  RunAtOnce(recs.size(), [&](size_t i) {
    const SectionInfo& s = recs[i];
    if (!s.compressed() || s.newlen == 0 || static_cast<uint64_t>(s.addr) + s.newlen > data.size()) return;
    const uint8_t* src = data.data() + s.addr;
    const uint64_t declared = s.newlen >= 13 ? support::load_u64(src + 5) : UINT64_MAX;
    Decoded& d = decoded[i].emplace();
    d.bytes.resize(static_cast<size_t>(std::min(declared, max_decoded)));
    size_t produced = 0;
    d.rc = LzmaDecompressBuffer(src, s.newlen, d.bytes.data(), d.bytes.size(), produced);
    d.bytes.resize(produced);
    d.bytes.shrink_to_fit();
  });
  return decoded;
}

// The sections of `data` that `recs` describe appended to `result` in their
// order, the compressed ones decoded; false after the error line of the
// first that fails.
bool JoinSections(const Bytes& data, const std::vector<SectionInfo>& recs, const std::string& out, Bytes& result) {
  const std::vector<std::optional<Decoded>> decoded = DecodeSections(data, recs);
  for (size_t i = 0; i < recs.size(); ++i) {
    const SectionInfo& s = recs[i];
    if (s.newlen == 0) continue;
    if (static_cast<uint64_t>(s.addr) + s.newlen > data.size()) {
      PrintError("Unzip %s failed, error:%s", out.c_str(), "section beyond the end of the file");
      return false;
    }
    const uint8_t* src = data.data() + s.addr;
    if (!s.compressed()) {
      result.insert(result.end(), src, src + s.newlen);
      continue;
    }
    DebugTrace("origaddr 0x%08x, fread 0x%08x, len 0x%08x", s.origaddr, s.addr, s.newlen);
    DumpDebugFile(FormatString("de_%x_zip_%x.bin", s.origaddr, s.newlen), src, s.newlen);
    if (decoded[i]->rc != kLzmaOk) {
      PrintError("Decode error 0x%08x", s.origaddr);
      return false;
    }
    const Bytes& bytes = decoded[i]->bytes;
    const auto produced = static_cast<uint32_t>(bytes.size());
    DebugTrace("origaddr 0x%08x, unziped len 0x%08x", s.origaddr, produced);
    DumpDebugFile(FormatString("de_%x_unzip_%x.bin", s.origaddr, produced), bytes.data(), produced);
    result.insert(result.end(), bytes.begin(), bytes.end());
  }
  return true;
}

// The zipped image `in` restored into `result` (`out` names the restore in
// the messages); false after the error line.
bool RestoreImage(const std::string& in, const std::string& out, Bytes& result) {
  Bytes data;
  if (!ReadWholeFile(in, data)) {
    PrintErrorWithCode("Open file %s failed", in.c_str());
    return false;
  }
  if (data.size() < kTailSize || support::load_u32(data.data() + data.size() - 4) != kTailMagic) {
    PrintError("Can't find tail magic");
    return false;
  }
  ImageTail tail = ImageTail::decode(data.data() + data.size() - kTailSize);
  auto bad = [&](const char* what) {
    PrintError("Unzip %s failed, error:%s", out.c_str(), what);
    return false;
  };
  if (tail.xiplimit > data.size()) return bad("XIP limit beyond the end of the file");
  result.assign(data.begin(), data.begin() + tail.xiplimit);
  if (IsDebugMode()) {
    PrintLine(FormatString("sect size:%d, sect ver:%d", tail.entryCount, tail.structVersion));
    auto entry_line = [](const SectionSizeEntry& e) {
      PrintLine(FormatString("size: %08x, vma: %08x, lma:%08x, type: %s", e.size(), e.vma, e.lma,
                             e.kind() == 1 ? "CODE" : "DATA"));
    };
    const uint64_t end = data.size() - kTailSize;
    if (tail.structVersion == 1 && 12ull * tail.entryCount <= end) {
      for (uint32_t i = 0; i < tail.entryCount; ++i) {
        entry_line(SectionSizeEntry::decode(data.data() + end - 12ull * tail.entryCount + 12ull * i));
      }
    } else if (tail.structVersion == 2 && tail.layoutSize >= 44 && tail.layoutSize <= end) {
      const uint8_t* l = data.data() + end - tail.layoutSize;
      PsramBlock b = PsramBlock::decode(l);
      PrintLine(FormatString("psram start: %08x, psram end: %08x, psram NC start: %08x, psram NC end: %08x, "
                             "msmb NC start: %08x, msmb NC end: %08x",
                             b.psramstartAddr, b.psramendAddr, b.psramNCstartAddr, b.psramNCendAddr,
                             b.msmbNCstartAddr, b.msmbNCendAddr));
      uint16_t count = support::load_u16(l + 40);
      for (uint32_t i = 0; i < count && 42 + 12ull * (i + 1) <= tail.layoutSize; ++i) {
        entry_line(SectionSizeEntry::decode(l + 42 + 12ull * i));
      }
    }
  }
  if (static_cast<uint64_t>(tail.compstart) + 8 > data.size()) return bad("section info beyond the end of the file");
  uint32_t magic = support::load_u32(data.data() + tail.compstart);
  if (magic != kSectionBlockStart) {
    PrintError("Error hdr magic : %u ", magic);
    return false;
  }
  DebugTrace("Unzip:");
  uint32_t n = support::load_u32(data.data() + tail.compstart + 4);
  if (static_cast<uint64_t>(n) * kSectionInfoSize + 12 > data.size() - tail.compstart) {
    return bad("section count beyond the end of the file");
  }
  std::vector<SectionInfo> recs;
  for (uint32_t i = 0; i < n; ++i) {
    SectionInfo s = SectionInfo::decode(data.data() + tail.compstart + 8 + kSectionInfoSize * i);
    DebugTrace("grp:%d, index:%d, type:%d, ziped:%d, textcode:%d, origaddr:0x%08x, origlen:0x%08x, newaddr:0x%08x, newlen:0x%08x, sect flag: %s",
               s.grpId, static_cast<int>(i), s.type, s.flags & 0xF, s.flags >> 4, s.origaddr, s.origlen, s.addr,
               s.newlen, s.kind == 1 ? "CODE" : "DATA");
    recs.push_back(s);
  }
  DebugTrace("Check zip proc:");
  return JoinSections(data, recs, out, result);
}

}  // namespace

bool UnzipImage(const std::string& in, const std::string& out) {
  try {
    if (!OutputsApart({{"input", in}}, {{"output", out}})) return false;
    Bytes result;
    if (!RestoreImage(in, out, result)) return false;
    if (!WriteOutput(out, result)) {
      PrintErrorWithCode("Unzip %s failed", out.c_str());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    PrintError("Unzip %s failed, error:%s", out.c_str(), e.what());
  }
  return false;
}

// The image restored in memory and compared with its input from the XIP
// end on.
bool CheckZipImage(const ZipArgs& args) {
  try {
    Bytes restored, original;
    if (!RestoreImage(args.out, "restored " + args.out, restored)) return false;
    if (!ReadWholeFile(args.bin, original)) {
      PrintErrorWithCode("Open file %s failed", args.bin.c_str());
      return false;
    }
    if (restored.size() != original.size()) {
      PrintError("file %s and file %s are not same size", args.out.c_str(), args.bin.c_str());
      return false;
    }
    EndReader o(args.out);
    const uint8_t* t = o.is_open() ? o.from_end(kTailSize, kTailSize) : nullptr;
    if (!t) {
      PrintErrorWithCode("Open file %s failed", args.out.c_str());
      return false;
    }
    const uint32_t xip = ImageTail::decode(t).xiplimit;
    if (xip > original.size() || !std::equal(restored.begin() + xip, restored.end(), original.begin() + xip)) {
      PrintError("check file what ziped and unziped failed");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    PrintError("Check zip error:%s", e.what());
  }
  return false;
}

// ---- PSRAM header ------------------------------------------------------------------------

bool WritePsramHeader(const ZipArgs& args, std::unique_ptr<Output>& pending) {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  char when[64] = "000000";
  bool have_time = localtime_r(&now, &tm) && std::strftime(when, sizeof(when), "%a %b %e %H:%M:%S %Y\n", &tm) > 0;
  if (!have_time) std::strcpy(when, "000000");
  std::string text = FormatString("// Automatically generated by brenko V%s at %s", kProductVersion, when);
  text += "// DO NOT EDIT\n//\n#ifndef PSRAM_NO_RET_MAP_H_\n#define PSRAM_NO_RET_MAP_H_\n\n";
  text += FormatString("#define PSRAM_NORET_START_PHYADDR (0x%08x)\n", args.psram.psramendAddr);
  text += "\n#endif\n";
  auto out = std::make_unique<Output>(args.prh);
  if (!*out || !WriteAll(out->get(), text.data(), text.size()) || fflush(out->get()) != 0) {
    PrintErrorWithCode("Open file %s failed", args.prh.c_str());
    return false;
  }
  pending = std::move(out);
  return true;
}

bool MakePsramHeader(ZipArgs& args, int argc, char** argv, int& index) {
  std::string in;
  while (index + 1 < argc) {
    ++index;
    const char* a = argv[index];
    if (a[0] != '-') continue;
    std::string name = Lowered(a + 1);
    if (name == "in") {
      if (!TakeValue(argc, argv, index, in)) return false;
    } else if (name == "prh") {
      if (!TakeValue(argc, argv, index, args.prh)) return false;
      if (!EnsureDirOf(args.prh, "Creating h file out dir %s failed!")) return false;
    } else {
      PrintLine("Unknown arg : " + name);
      return false;
    }
  }
  if (in.empty() || args.prh.empty()) {
    PrintLine("Error: Missing input bin file or output h file");
    return false;
  }
  if (!OutputsApart({{"-in", in}}, {{"-prh", args.prh}})) return false;
  std::string reason;
  if (!ReadImageTail(in, args.psram, reason)) {
    PrintLine("Error: " + FormatString("Get ramlayout info from %s failed!\nError:%s", in.c_str(), reason.c_str()));
    return false;
  }
  std::unique_ptr<Output> header;
  bool made = WritePsramHeader(args, header);
  if (made && !header->commit()) {
    PrintErrorWithCode("Open file %s failed", args.prh.c_str());
    made = false;
  }
  if (!made) {
    PrintLine("Error: Create prh failed!");
    return false;
  }
  PrintLine(FormatString("Creating file %s", args.prh.c_str()));
  return true;
}

}  // namespace brenko
