/*
 * Gives the packer's commands their shared ground: messages on standard error, path and string
 * handling, option values, and reading and writing files. The print functions format through
 * FormatStringV and end in PrintText. Reads pass through size-limited openers, and the reader
 * classes check a range against the file's length before they touch it. An output goes through
 * Output, which must be tested after construction, then filled, then committed; leaving out the
 * commit keeps the old file. File openers and writers mostly report failure by a null or false
 * result with errno set, while number parsing and BoundedReader throw.
 */
#include "packer/common.h"

#include <filesystem>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"

namespace brenko {

// ---- diagnostics -------------------------------------------------------------

std::string FormatStringV(const char* fmt, va_list ap) {
  // A va_list can be walked only once, so the measuring pass uses a copy and the writing pass
  // below uses the caller's list. The caller's list is spent afterwards.
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // Covers both a formatting error (negative) and an empty result (zero).
  if (n <= 0) return "";
  // One byte more than the text, because vsnprintf also writes a terminating zero; the resize
  // below drops it again. For "abc", n is 3, the buffer 4 and the returned string 3.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string FormatString(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatStringV(fmt, ap);
  va_end(ap);
  return s;
}

void PrintText(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

void PrintLine(const std::string& text) { PrintText(text + "\n"); }

void PrintError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatStringV(fmt, ap);
  va_end(ap);
  PrintText("Error: " + s + "\n");
}

void PrintErrorWithCode(const char* fmt, ...) {
  // errno is saved before anything else, since the formatting and string work below may change it.
  int code = errno;
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatStringV(fmt, ap);
  va_end(ap);
  PrintText("Error: " + s + ", code:" + std::to_string(static_cast<unsigned>(code)) + "\n");
}

void DebugTrace(const char* fmt, ...) {
  // Tested before the arguments are formatted, so a trace costs one file lookup when debug mode is
  // off.
  if (!IsDebugMode()) return;
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatStringV(fmt, ap);
  va_end(ap);
  PrintText("Error: " + s + "\n");
}

// ---- paths -------------------------------------------------------------------

bool IsSep(char c) { return c == '/' || c == '\\'; }

namespace {
size_t LastSep(const std::string& p) {
  size_t pos = p.find_last_of("/\\");
  return pos;
}
std::string LastComponent(const std::string& p) {
  size_t s = LastSep(p);
  return s == std::string::npos ? p : p.substr(s + 1);
}
}  // namespace

std::string GetFileDir(const std::string& path) {
  size_t s = LastSep(path);
  return s == std::string::npos ? "" : path.substr(0, s + 1);
}

std::string GetFileExt(const std::string& path) {
  // The dot is looked for in the last component only: "v1.2/fw" has no extension. With several
  // dots the last one counts, so "a.tar.gz" gives ".gz", and ".bin" alone is all extension with an
  // empty base name.
  std::string last = LastComponent(path);
  size_t dot = last.rfind('.');
  return dot == std::string::npos ? "" : last.substr(dot);
}

std::string GetFileBaseName(const std::string& path) {
  std::string last = LastComponent(path);
  size_t dot = last.rfind('.');
  return dot == std::string::npos ? last : last.substr(0, dot);
}

// Changes the caller's string and also returns it. No dot is added, so `ext` must bring its own:
// "out/fw.bin" with ".img" becomes "out/fw.img", with "img" it becomes "out/fwimg".
std::string ChangeFileExt(std::string& path, const std::string& ext) {
  path = GetFileDir(path) + GetFileBaseName(path) + ext;
  return path;
}

// stat follows links, so a dangling link counts as missing here while NameTaken, which uses lstat,
// still sees it.
bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool NameTaken(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

int64_t GetPathFileSize(const std::string& path) {
  struct stat st {};
  // Folders, devices and pipes also give 0, so a result of 0 does not tell an empty file from one
  // that cannot be measured.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (st.st_size > INT32_MAX) return 0;
  return st.st_size;
}

// Tries the folder itself first and goes up only when a parent is missing. For "a/b/c" with
// nothing there, the calls recurse to "a", then create "a/b" and "a/b/c" on the way back. A folder
// that already exists gives false with errno EEXIST, so callers that accept this must look at
// errno.
bool MakeDirs(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string p = path;
  while (p.size() > 1 && IsSep(p.back())) p.pop_back();
  // From here on only '/' separates, which the search for the parent below and mkdir rely on.
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (mkdir(p.c_str(), 0755) == 0) return true;
  // Only a missing parent can be cured by creating folders; any other error, EEXIST included, goes
  // back to the caller in errno.
  if (errno != ENOENT) return false;
  size_t s = p.rfind('/');
  if (s == std::string::npos || s == 0) return false;
  // EEXIST is accepted for the parent, because another process may have created it since the first
  // mkdir failed.
  if (!MakeDirs(p.substr(0, s)) && errno != EEXIST) return false;
  return mkdir(p.c_str(), 0755) == 0;
}

std::string GetExeDir() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  std::string p(buf, static_cast<size_t>(n));
  size_t s = p.rfind('/');
  return s == std::string::npos ? "" : p.substr(0, s);
}

std::string ScratchDir() { return GetExeDir() + kSep + "tmp"; }

bool EnsureScratchDir() {
  std::string dir = ScratchDir();
  if (FileExists(dir)) return true;
  // EEXIST here means the name appeared between the check and the mkdir, which is as good as
  // having created it.
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
  PrintErrorWithCode("create folder %s failed", dir.c_str());
  return false;
}

std::string GenRandomName() {
  static const char kAlphabet[] = "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  static std::mt19937 gen{std::random_device{}()};
  // The alphabet holds 64 characters, so indexes 0 to 63 cover it exactly; '_' stands at both ends
  // and is drawn twice as often as the others. The range must change with the alphabet.
  std::uniform_int_distribution<int> pick(0, 63);
  std::string name;
  for (int i = 0; i < 16; ++i) name.push_back(kAlphabet[pick(gen)]);
  return name;
}

std::string CreateScratchFile(const std::string& dir, const std::string& ext) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + kSep + GenRandomName() + ext;
    // O_EXCL makes the check and the creation one step, so a file already at that name is never
    // reused. The empty file stays on disk to hold the name, and the caller has to remove it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    // Only a name collision is worth another random name; a missing folder or a lack of permission
    // would fail the same way each time.
    if (errno != EEXIST) return "";
  }
  return "";
}

// Equal texts match even when no such file exists. Otherwise both must exist, and device and inode
// together decide, so hard links to one file match too.
bool SamePath(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// Whether two paths name one file: the same inode when both exist, else the
// same absolute name with "." and ".." worked out and the links of the
// folders resolved.
bool SameFile(const std::string& a, const std::string& b) {
  if (SamePath(a, b)) return true;
  std::error_code ea, eb;
  // weakly_canonical resolves the part of the path that exists and tidies the rest, so an output
  // not yet created can be compared: "new/../fw.bin" and "fw.bin" come out equal.
  const std::filesystem::path ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
  const std::filesystem::path cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
  return !ea && !eb && ca == cb;
}

}  // namespace

bool OutputsApart(const std::vector<CommandFile>& inputs, const std::vector<CommandFile>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const CommandFile& out = outputs[i];
    if (out.path.empty()) continue;
    for (const CommandFile& in : inputs) {
      // The exemption for a file rewritten in place needs both the same `what` and the same path
      // text. The same file listed under another description or spelling is still compared and
      // refused.
      if (in.path.empty() || (in.what == out.what && in.path == out.path)) continue;
      if (SameFile(out.path, in.path)) {
        PrintError("output file %s (%s) is also an input (%s %s)", out.path.c_str(), out.what.c_str(),
                   in.what.c_str(), in.path.c_str());
        return false;
      }
    }
    // Starting at i + 1 compares each pair of outputs once and never an output with itself.
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (!outputs[j].path.empty() && SameFile(out.path, outputs[j].path)) {
        PrintError("output file %s (%s) is also another output (%s %s)", out.path.c_str(), out.what.c_str(),
                   outputs[j].what.c_str(), outputs[j].path.c_str());
        return false;
      }
    }
  }
  return true;
}

bool IsSafeImageName(const std::string& name) {
  // "." and ".." name directories; ".." inside a name ("fw..v2") is plain text.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Both separators are refused whatever the platform, and ':' as well.
    if (IsSep(c) || c == ':') return false;
  }
  return true;
}

bool ClaimImageName(std::set<std::string>& names, const std::string& name, const std::string& where) {
  // insert reports in `second` whether the name was new, so the check also records it. The
  // comparison is exact: "Boot" and "boot" are two names.
  if (names.insert(name).second) return true;
  PrintError("Duplicate image name '%s' in %s", name.c_str(), where.c_str());
  return false;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

// ---- strings -----------------------------------------------------------------

void StrToLower(std::string& s) {
  for (char& c : s) {
    // Only ASCII letters change, whatever the locale; the bytes of UTF-8 text pass through
    // untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

void StrToUpper(std::string& s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

std::string Lowered(std::string s) {
  StrToLower(s);
  return s;
}

// Each character of `delims` separates by itself, and runs of them count as one, so no empty piece
// is returned: "a,,b," split at "," gives "a" and "b". Fields whose position matters would shift
// when one is empty.
std::vector<std::string> SplitString(const std::string& text, const std::string& delims) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t start = text.find_first_not_of(delims, pos);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(delims, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    pos = end;
  }
  return out;
}

std::string BytesToHexStr(std::span<const uint8_t> bytes, size_t count) {
  if (count > bytes.size()) throw std::out_of_range("BytesToHexStr: count beyond the data");
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // The high half of the byte comes first: 0x3A gives '3', then 'A'.
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

std::string TrimWhite(const std::string& s) {
  static const char kWs[] = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kWs);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(kWs);
  return s.substr(b, e - b + 1);
}

// A field filled to its full width has no zero byte, so the width bounds the scan before each byte
// is read.
std::string FieldText(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

namespace {
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Parses in 64 bits and then narrows, so that values beyond 32 bits are seen and refused. Without
// `whole`, text after the number is ignored: "12abc" gives 12.
uint32_t StoulBase(const std::string& text, int base, bool whole = false) {
  const char* s = text.c_str();
  while (IsBlank(*s)) ++s;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(s, &end, base);
  if (end == s) throw std::invalid_argument("invalid stoul argument");
  if (whole) {
    while (IsBlank(*end)) ++end;
    if (*end != '\0') throw std::invalid_argument("not a number");
  }
  // strtoull wraps negative numbers: "-1" arrives as 0xFFFFFFFFFFFFFFFF and narrows to 0xFFFFFFFF.
  // The range test below therefore accepts negatives down to -4294967296, whose low 32 bits are 0,
  // and refuses lower ones. "-0" arrives as plain 0 and needs its own exception.
  bool negative = *s == '-';
  if (errno == ERANGE || (!negative && v > 0xFFFFFFFFull) ||
      (negative && v < 0xFFFFFFFF00000000ull && v != 0)) {
    throw std::out_of_range("stoul argument out of range");
  }
  return static_cast<uint32_t>(v);
}
}  // namespace

uint32_t StoulAuto(const std::string& text) { return StoulBase(text, 0); }
uint32_t StoulDec(const std::string& text) { return StoulBase(text, 10); }
uint32_t StoulHex(const std::string& text) { return StoulBase(text, 16); }
uint32_t StoulAutoWhole(const std::string& text) { return StoulBase(text, 0, true); }

uint64_t StoullDec(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  unsigned long long v = strtoull(s, &end, 10);
  if (end == s) throw std::invalid_argument("invalid stoull argument");
  if (errno == ERANGE) throw std::out_of_range("stoull argument out of range");
  return v;
}

// ---- command line ------------------------------------------------------------

std::string StripQuotes(const std::string& text) {
  std::string s = text;
  auto strip = [&s](char q) {
    size_t b = 0;
    while (b < s.size() && s[b] == q) ++b;
    s.erase(0, b);
    while (!s.empty() && s.back() == q) s.pop_back();
  };
  // Single quotes go first, then double ones, each as whole runs at both ends. So '"a"' becomes a,
  // but "'a'" keeps its inner single quotes.
  strip('\'');
  strip('"');
  return s;
}

bool IsDebugMode() {
  // The path is worked out once, but the file is looked up on each call, so creating or removing
  // it takes effect during a run.
  static const std::string marker = FormatString("%s%c%s", GetExeDir().c_str(), kSep, "debug._");
  return access(marker.c_str(), F_OK) == 0;
}

void PrintVersion() { PrintLine(FormatString("%s Version: V%s", kProductName, kProductVersion)); }

void CollectInputFiles(int argc, char** argv, int& index, std::vector<std::string>& out) {
  // Stops before the next option and leaves `index` on the last argument taken, or unchanged when
  // there was none. An empty argument does not start with '-' and is collected as an empty name.
  while (index + 1 < argc && argv[index + 1][0] != '-') {
    ++index;
    out.push_back(StripQuotes(argv[index]));
  }
}

bool TakeValue(int argc, char** argv, int& index, std::string& value, bool strip) {
  // On failure neither `index` nor `value` has changed. A following argument that starts with '-'
  // is still taken as the value.
  if (index + 1 >= argc) {
    PrintError("Missing value after option %s", argv[index]);
    return false;
  }
  ++index;
  value = strip ? StripQuotes(argv[index]) : std::string(argv[index]);
  return true;
}

// ---- files -------------------------------------------------------------------

File OpenInput(const std::string& path, uint64_t max_size) {
  try {
    uint64_t size = 0;
    support::Fd fd = support::open_regular(path, size);
    if (size > max_size) {
      errno = EFBIG;
      return File();
    }
    FILE* f = fdopen(fd.get(), "rb");
    // The stream now owns the descriptor, so the Fd has to give it up or it would be closed twice.
    if (f) fd.release();
    return File(f);
  } catch (const support::OSError& e) {
    errno = e.error_number;
    return File();
  }
}

File OpenFile(const std::string& path, const char* mode) {
  // Only the first letter is looked at, so any mode starting with 'r', "r+" included, yields a
  // stream opened "rb".
  if (mode[0] == 'r') return OpenInput(path, kMaxInputSize);
  return File(fopen(path.c_str(), mode));
}

// Zero bytes succeed without touching the buffer, which may be null for an empty vector.
bool ReadExact(FILE* f, void* buf, size_t n) { return n == 0 || fread(buf, 1, n, f) == n; }

bool WriteAll(FILE* f, const void* buf, size_t n) { return n == 0 || fwrite(buf, 1, n, f) == n; }

bool CopyBytes(FILE* in, FILE* out, uint64_t n, const std::function<void(std::span<const uint8_t>)>& seen) {
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(n, 65536)));
  while (n > 0) {
    // With n = 150000 the pieces are 65536, 65536 and 18928 bytes.
    size_t chunk = n < buf.size() ? static_cast<size_t>(n) : buf.size();
    if (!ReadExact(in, buf.data(), chunk) || !WriteAll(out, buf.data(), chunk)) return false;
    if (seen) seen(std::span<const uint8_t>(buf.data(), chunk));
    n -= chunk;
  }
  return true;
}

Output::Output(const std::string& path) {
  // Only a regular file is replaced; a link, a device or a folder at the
  // name is refused.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return;
    }
    // Keeps the permission bits of the file being replaced, with set-id and sticky bits, for
    // commit() to apply.
    mode_ = st.st_mode & 07777;
  }
  try {
    r_ = std::make_unique<support::PendingReplacement>(path, support::AtLink::ReplaceName);
  } catch (const support::OSError& e) {
    errno = e.error_number;
    return;
  }
  // The stream gets a descriptor of its own, so that closing it in commit() leaves the one held by
  // r_ open for the replacement.
  const int own = dup(r_->fd());
  FILE* f = own < 0 ? nullptr : fdopen(own, "w+b");
  if (!f && own >= 0) close(own);
  f_.reset(f);
}

// Members are destroyed in reverse order, so the stream is closed before r_ goes.
Output::~Output() = default;

// Call only after the bool test has succeeded; r_ is null when the constructor refused the path.
const std::string& Output::tmp() const { return r_->tmp(); }

bool Output::commit() {
  if (!f_) return false;
  // Buffered bytes must reach the file before it takes the final name, and ferror catches earlier
  // writes whose result was ignored. release() gives up the stream so it is not closed a second
  // time; a second commit() then finds none and returns false.
  if (fflush(f_.get()) != 0 || ferror(f_.get()) || fclose(f_.release()) != 0) {
    // ferror only remembers that some write failed, not why, so errno may hold nothing by now.
    if (errno == 0) errno = EIO;
    return false;
  }
  if (!mode_) {
    // The umask can be read only by setting it, so it is put back at once. With a umask of 022 a
    // new file gets mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
  }
  try {
    r_->commit(*mode_);
    return true;
  } catch (const support::OSError& e) {
    errno = e.error_number;
  }
  return false;
}

bool WriteOutput(const std::string& path, const std::function<bool(FILE* f, const std::string& tmp)>& write) {
  Output out(path);
  if (!out) return false;
  if (!write(out.get(), out.tmp())) {
    // Lets the caller tell a refusal by `write`, which has probably printed its own reason, from a
    // system error.
    errno = 0;
    return false;
  }
  return out.commit();
}

bool WriteOutput(const std::string& path, std::span<const uint8_t> data) {
  return WriteOutput(path, [&](FILE* f, const std::string&) { return WriteAll(f, data.data(), data.size()); });
}

bool CopyFile(const std::string& from, const std::string& to) {
  // Opened before the output is started, so a missing source leaves `to` untouched.
  File in = OpenFile(from, "rb");
  if (!in) return false;
  return WriteOutput(to, [&](FILE* out, const std::string&) {
    std::vector<uint8_t> buf(65536);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), in.get())) > 0) {
      if (!WriteAll(out, buf.data(), n)) return false;
    }
    // fread returns 0 at the end and on an error alike; without this test a failed read would put
    // a shortened copy in place.
    return !ferror(in.get());
  });
}

BoundedReader::BoundedReader(FILE* f, std::string path) : f_(f), path_(std::move(path)) {
  struct stat st {};
  if (fstat(fileno(f), &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
  // Counting starts where the stream stands, so offsets in messages are file offsets even when
  // part was read before. Afterwards the stream must be moved only through this object, or pos_ no
  // longer matches it.
  long at = ftell(f);
  pos_ = at > 0 ? static_cast<uint64_t>(at) : 0;
}

void BoundedReader::need(uint64_t n, const char* what) const {
  if (n > remaining()) {
    throw std::runtime_error(FormatString("%s is truncated: %s needs %llu bytes at offset %llu, %llu left",
                                          path_.c_str(), what, static_cast<unsigned long long>(n),
                                          static_cast<unsigned long long>(pos_),
                                          static_cast<unsigned long long>(remaining())));
  }
}

Bytes BoundedReader::read(uint64_t n, const char* what) {
  // Checked before the allocation, so a wrong length taken from a file cannot ask for more memory
  // than the file has bytes left.
  need(n, what);
  Bytes b(static_cast<size_t>(n));
  if (!ReadExact(f_, b.data(), b.size())) throw std::runtime_error("read of " + path_ + " failed");
  pos_ += n;
  return b;
}

bool BoundedReader::copy_to(FILE* out, uint64_t n, const char* what,
                            const std::function<void(std::span<const uint8_t>)>& seen) {
  // A failing read throws, while a failing write returns false, which keeps a bad input apart from
  // a bad output.
  return pass_while(n, what, [&](std::span<const uint8_t> piece) {
    if (!WriteAll(out, piece.data(), piece.size())) return false;
    if (seen) seen(piece);
    return true;
  });
}

void BoundedReader::skip(uint64_t n, const char* what) {
  // Seeking past the end succeeds on a regular file, so this check is what refuses a skip that is
  // too long.
  need(n, what);
  if (fseeko(f_, static_cast<off_t>(pos_ + n), SEEK_SET) != 0) throw std::runtime_error("seek in " + path_ + " failed");
  pos_ += n;
}

void BoundedReader::pass(uint64_t n, const char* what,
                         const std::function<void(std::span<const uint8_t>)>& take) {
  // The callback accepts every piece, so the result is always true and can be dropped.
  pass_while(n, what, [&](std::span<const uint8_t> piece) {
    take(piece);
    return true;
  });
}

bool BoundedReader::pass_while(uint64_t n, const char* what,
                               const std::function<bool(std::span<const uint8_t>)>& take) {
  need(n, what);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(n, 65536)));
  while (n > 0) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
    if (!ReadExact(f_, buf.data(), k)) throw std::runtime_error("read of " + path_ + " failed");
    // Advanced before `take` runs, so the position still matches the stream when `take` refuses
    // the piece.
    pos_ += k;
    n -= k;
    if (!take(std::span<const uint8_t>(buf.data(), k))) return false;
  }
  return true;
}

EndReader::EndReader(const std::string& path) : f_(OpenFile(path, "rb")) {
  struct stat st {};
  if (f_ && fstat(fileno(f_.get()), &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
}

const uint8_t* EndReader::from_end(uint64_t back, uint64_t n) {
  // The piece must start inside the file and end no later than its end. In a file of 100 bytes,
  // back 16 with n 16 is the last 16 bytes, while n 17 is refused.
  if (back > size_ || n > back) return nullptr;
  if (fseeko(f_.get(), static_cast<off_t>(size_ - back), SEEK_SET) != 0) return nullptr;
  // Each piece stays in a list entry of its own, so pointers returned earlier remain valid as more
  // are read. Repeated calls add memory until the reader is destroyed.
  Bytes& buf = pieces_.emplace_back(static_cast<size_t>(n));
  return ReadExact(f_.get(), buf.data(), buf.size()) ? buf.data() : nullptr;
}

bool ReadWholeFile(const std::string& path, Bytes& data, uint64_t max_size) {
  try {
    // When the read throws, the assignment does not happen and `data` keeps its former content.
    data = support::read_file_bounded(path, max_size);
    return true;
  } catch (const support::OSError& e) {
    errno = e.error_number;
    return false;
  }
}

bool ReadTextInput(const std::string& path, std::istringstream& in) {
  Bytes data;
  if (!ReadWholeFile(path, data, kMaxTextInputSize)) return false;
  // str() replaces the text but leaves the state flags alone, so a stream already read to its end
  // must be cleared before it is passed in.
  in.str(std::string(data.begin(), data.end()));
  return true;
}

std::string Sha256FileHex(const std::string& path) {
  // Exceptions from the digest are not caught here, so a caller must be ready for them instead of
  // testing for an empty string.
  Bytes d = support::digest_file(support::DigestAlg::Sha256, path);
  return BytesToHexStr(d, d.size());
}

Bytes Sha256Of(std::span<const uint8_t> data) { return support::sha256(data); }

}  // namespace brenko
