#pragma once
// Services every packer command uses: diagnostics, formatting, paths,
// scratch files, strings and the command-line helpers.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <set>
#include <string>

#include "support/files.h"
#include <vector>

#include "support/bytes.h"

namespace brenko {

using support::Bytes;

inline constexpr const char* kProductName = "brenko";
inline constexpr const char* kProductVersion = "1.2.82.182";

// ---- diagnostics (everything goes to standard error) ----------------------
std::string FormatString(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* fmt, va_list ap);
void PrintError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Adds ", code:" and errno as it stood when the call began.
void PrintErrorWithCode(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A plain line (no prefix); a line break is added.
void PrintLine(const std::string& text);
// Raw text, no line break added.
void PrintText(const std::string& text);
// Trace line, written only in debug mode (with the "Error: " prefix).
void DebugTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- paths -----------------------------------------------------------------
// Both '/' and '\\' separate directories on input; the packer builds paths with '/'.
inline constexpr char kSep = '/';
bool IsSep(char c);
std::string GetFileBaseName(const std::string& path);
std::string GetFileDir(const std::string& path);  // trailing separator kept; "" for a bare name
std::string GetFileExt(const std::string& path);  // ".bin"; "" without a dot in the last component
std::string ChangeFileExt(std::string& path, const std::string& ext);
bool FileExists(const std::string& path);
// Whether anything (a file, a folder, a link, even a dangling one) has this name.
bool NameTaken(const std::string& path);
int64_t GetPathFileSize(const std::string& path);  // 0 when it cannot be examined or >= 2^31
bool MakeDirs(const std::string& path);            // false when it exists already
std::string GetExeDir();                           // without trailing separator
std::string ScratchDir();                          // GetExeDir() + "/tmp"
bool EnsureScratchDir();                           // creates it when missing
std::string GenRandomName();                       // 16 characters of the name alphabet
// Creates a new file exclusively in `dir` named GenRandomName() + ext; returns its path
// ("" with errno set on failure).
std::string CreateScratchFile(const std::string& dir, const std::string& ext);
// True when the two paths name the same file (or the same text).
bool SamePath(const std::string& a, const std::string& b);
// A file a command reads or writes, with the words naming it in a refusal.
struct CommandFile {
  std::string what, path;
};
// The one rule of every command's outputs: none is one of its inputs or
// another of its outputs (the same name, however written, or another name
// of the same file). False, with a line naming both, before anything is
// written. Empty paths are passed over; `inputs` may list an output that
// is read and rewritten (its own entry in `outputs` is not compared).
bool OutputsApart(const std::vector<CommandFile>& inputs, const std::vector<CommandFile>& outputs);
// An image name read from a file is usable as a file name in a folder:
// not empty, no separator, no "..".
bool IsSafeImageName(const std::string& name);
// Adds `name` to the names of one package; a name already there is refused
// (one image would replace the other), with `where` in the error line.
bool ClaimImageName(std::set<std::string>& names, const std::string& name, const std::string& where);
bool RemoveFile(const std::string& path);

// ---- strings ---------------------------------------------------------------
void StrToLower(std::string& s);
void StrToUpper(std::string& s);
std::string Lowered(std::string s);
std::vector<std::string> SplitString(const std::string& text, const std::string& delims);
std::string BytesToHexStr(std::span<const uint8_t> bytes, size_t count);
std::string TrimWhite(const std::string& s);
// Text of a fixed-width zero-padded field: up to its first zero byte.
std::string FieldText(const uint8_t* p, size_t width);
// Unsigned 32-bit conversion with base detection (0x hex, leading 0 octal, else decimal);
// throws std::invalid_argument("invalid stoul argument") / std::out_of_range("stoul argument out of range").
uint32_t StoulAuto(const std::string& text);
// Base-10 unsigned 32-bit conversion with the same errors.
uint32_t StoulDec(const std::string& text);
// Base-10 unsigned 64-bit conversion; errors "invalid stoull argument" / "stoull argument out of range".
uint64_t StoullDec(const std::string& text);
// Hexadecimal (optional 0x) unsigned 32-bit conversion, errors as StoulAuto.
uint32_t StoulHex(const std::string& text);
// StoulAuto of a text that is the number whole (blanks around it only):
// "12abc" and "0xZZ" throw std::invalid_argument("not a number").
uint32_t StoulAutoWhole(const std::string& text);

// ---- command line ----------------------------------------------------------
std::string StripQuotes(const std::string& text);
bool IsDebugMode();
void PrintVersion();
void CollectInputFiles(int argc, char** argv, int& index, std::vector<std::string>& out);
// Takes the value after the current option; false (with a message) when none follows.
bool TakeValue(int argc, char** argv, int& index, std::string& value, bool strip = true);

// ---- files -----------------------------------------------------------------
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;
// Sizes and offsets in the records are 32-bit: no image read whole is larger
// than kMaxImageSize and no input reaches past kMaxInputSize. Header files,
// map files and section listings are text of at most kMaxTextInputSize.
constexpr uint64_t kMaxImageSize = 0xFFFFFFFFu;
constexpr uint64_t kMaxInputSize = uint64_t{1} << 33;
constexpr uint64_t kMaxTextInputSize = 64u << 20;
// A regular file of at most `max_size` bytes opened for reading; a pipe or a
// device is refused at once. Null with errno set when refused.
File OpenInput(const std::string& path, uint64_t max_size);
// Read modes go through OpenInput (kMaxInputSize); others through fopen.
File OpenFile(const std::string& path, const char* mode);
// Reads exactly n bytes; false on a short read.
bool ReadExact(FILE* f, void* buf, size_t n);
bool WriteAll(FILE* f, const void* buf, size_t n);
// Copies n bytes from `in` to `out` through a buffer of at most 64 KiB, each
// piece also to `seen` when given; false on a short read or write.
bool CopyBytes(FILE* in, FILE* out, uint64_t n,
               const std::function<void(std::span<const uint8_t>)>& seen = nullptr);
bool CopyFile(const std::string& from, const std::string& to);
// An output of the packer, written whole: the bytes go to a temporary file
// beside `path` and commit() renames it over `path`; without a commit (a
// failed run) the temporary file goes and an existing `path` stays as it
// was. Only a regular file is replaced, and the new one keeps its mode:
// anything else at the name (a link, a device) is refused. False from the
// bool test with errno set when it cannot be made.
class Output {
 public:
  explicit Output(const std::string& path);
  ~Output();
  FILE* get() const { return f_.get(); }
  explicit operator bool() const { return f_ != nullptr; }
  const std::string& tmp() const;
  // False with errno set when the bytes could not be written or put in place.
  bool commit();

 private:
  std::unique_ptr<support::PendingReplacement> r_;
  File f_;
  std::optional<mode_t> mode_;  // none: the mode of a newly created file
};
// Writes an output of the packer whole: `write` fills a temporary file
// beside `path` (through `f`; `tmp` is its name), which is renamed over
// `path` only when `write` answers true. Otherwise, or when writing fails,
// the temporary file goes and an existing `path` stays as it was. False with
// errno set (0 when `write` refused).
bool WriteOutput(const std::string& path, const std::function<bool(FILE* f, const std::string& tmp)>& write);
bool WriteOutput(const std::string& path, std::span<const uint8_t> data);
// The whole of a regular file of at most `max_size` bytes (a device or a
// pipe is refused); false with errno set when it cannot be read.
bool ReadWholeFile(const std::string& path, Bytes& data, uint64_t max_size = kMaxImageSize);
// A text input read whole (kMaxTextInputSize) into `in`; false with errno set
// when it cannot be read.
bool ReadTextInput(const std::string& path, std::istringstream& in);
// Reads a file front to back and refuses (std::runtime_error naming the
// file, the part and the offset) any read past its end.
class BoundedReader {
 public:
  BoundedReader(FILE* f, std::string path);
  uint64_t remaining() const { return size_ - pos_; }
  void need(uint64_t n, const char* what) const;
  Bytes read(uint64_t n, const char* what);
  // Copies the next n bytes to `out`, each piece then handed to `seen`;
  // false, with errno set, at the first piece `out` does not take.
  [[nodiscard]] bool copy_to(FILE* out, uint64_t n, const char* what,
                             const std::function<void(std::span<const uint8_t>)>& seen = nullptr);
  // Passes over the next n bytes without reading them.
  void skip(uint64_t n, const char* what);
  // Hands the next n bytes to `take` in pieces of at most 64 KiB.
  void pass(uint64_t n, const char* what, const std::function<void(std::span<const uint8_t>)>& take);

 private:
  // pass(), stopping (false) at the first piece `take` refuses.
  bool pass_while(uint64_t n, const char* what, const std::function<bool(std::span<const uint8_t>)>& take);
  FILE* f_;
  std::string path_;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
};

// Reads the pieces of a file that are counted from its end, and only those.
class EndReader {
 public:
  explicit EndReader(const std::string& path);
  bool is_open() const { return f_ != nullptr; }
  uint64_t size() const { return size_; }  // 0 unless a regular file
  // The n bytes that start `back` bytes before the end, valid while the reader
  // lives; nullptr when they lie outside the file.
  const uint8_t* from_end(uint64_t back, uint64_t n);

 private:
  File f_;
  uint64_t size_ = 0;
  std::list<Bytes> pieces_;
};

// SHA-256 of a file as 64 upper-case hex digits.
std::string Sha256FileHex(const std::string& path);
Bytes Sha256Of(std::span<const uint8_t> data);

}  // namespace brenko
