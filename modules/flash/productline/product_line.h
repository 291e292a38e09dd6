#pragma once
// The product line: one line object per board slot, created on first use,
// the claim and release of a line around each host command, the lock over
// the image descriptors all lines share, the package controller, and the
// host's progress queries.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <set>
#include <string>
#include <vector>

#include "args/args.h"
#include "args/host_records.h"
#include "flash/handoff/host_lock.h"
#include "support/bytes.h"
#include "support/console.h"
#include "support/lock_holds.h"

namespace vantrel {
class CVantrel;
}

namespace torvane {

class FlashLineOne;
using LinePtr = std::shared_ptr<FlashLineOne>;

class ProductLine {
 public:
  // The one instance, made on the first request.
  static std::shared_ptr<ProductLine> Instance();
  // Initialises it again (empty table, new package controller, state 0)
  // when no command is under way: none running, no line claimed, the image
  // lock free, the table's lock not the host's (a short hold of the
  // system's is waited for). Otherwise nothing changes and the answer says
  // why. Line objects held elsewhere go on as objects of their own, outside
  // the new table.
  std::optional<std::string_view> Reinit();

  // Marks one command under way for its scope (they may nest).
  class CommandScope {
   public:
    explicit CommandScope(ProductLine& pl);
    ~CommandScope();
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

   private:
    ProductLine& pl_;
  };
  ProductLine(const ProductLine&) = delete;
  ProductLine& operator=(const ProductLine&) = delete;

  // The installed parameters; null before the first load.
  std::shared_ptr<args::Args> args() const;

  // ---- line table and claims
  LinePtr GetLineById(int64_t LineId);
  int64_t TryLockLine(const LinePtr& tLine);
  // No value after the release; LineBusyError when it failed.
  std::optional<int64_t> UnLockLine(const LinePtr& tLine);
  int64_t TryLockLineFunc(FlashLineOne& tLine);
  void UnLockLineFunc(FlashLineOne& tLine);
  int64_t GetPLStat();
  // The lines in creation order (a snapshot).
  std::vector<LinePtr> Lines();

  // Holds the image lock for one scope.
  // (or none when this thread holds it already: the host's hold).
  class ImageLockGuard {
   public:
    explicit ImageLockGuard(ProductLine& pl) : hold_(*pl.tImageLock) {}

   private:
    support::HoldUnlessHere hold_;
  };
  // The host's holds of the two locks (see support::lock_for_host);
  // the table's own operations on the holding thread run under its hold.
  void PLLock() { support::lock_for_host(tPLLock); }
  void PLUnLock() { support::unlock_for_host(tPLLock); }
  void ImageLock() { support::lock_for_host(*tImageLock); }
  void ImageUnLock() { support::unlock_for_host(*tImageLock); }
  // The lock itself, shared with each line.
  std::shared_ptr<support::DeferringMutex> ImageLockOf() const { return tImageLock; }
  // The two locks as lock objects of the host (the same locks).
  std::shared_ptr<HostLock> PLLockObject() const { return pl_lock_object_; }
  std::shared_ptr<HostLock> ImageLockObject() const { return image_lock_object_; }

  // f() with tPLLock held: a table operation called by the host.
  template <class F>
  auto UnderPLLock(F&& f) {
    support::HoldUnlessHere lock(tPLLock);
    return f();
  }

  // ---- table operations (the caller holds tPLLock)
  int64_t IsLineExist(int64_t LineId) const;
  LinePtr FindLineById(int64_t LineId) const;
  // The line of a line number; none names no line.
  LinePtr FindLineById(std::optional<int64_t> LineId) const;
  int64_t CreateOneLine(int64_t LineId);
  void SetLineStart(FlashLineOne& tLine);
  void SetLineEnd(FlashLineOne& tLine);
  int64_t GetLineStat(const FlashLineOne& tLine) const;
  bool IsLineBusy(const FlashLineOne& tLine) const;

  // ---- package operations (the caller holds tGlobalLock)
  int64_t Pkg2Img(args::Args& args);
  int64_t ChkPkgImg(args::Args& args);
  // The package controller of the current initialisation.
  std::shared_ptr<vantrel::CVantrel> Vantrel();

  // ---- progress queries and download-state resets (a line number none
  // names no line)
  std::optional<int64_t> GetLineDldStat(std::optional<int64_t> lineid, int64_t idx);
  std::optional<int64_t> GetLineDldErrV(std::optional<int64_t> lineid, int64_t idx);
  int64_t GetLineDldProcSize(std::optional<int64_t> lineid);
  int64_t GetLineDldTotalSize(std::optional<int64_t> lineid);
  int64_t GetLineBatchDldTotalSize(std::optional<int64_t> lineid);
  int64_t GetLineDldInfo(std::optional<int64_t> lineid, const args::Args& args);
  // The two fills work on args.tdldinfo as the command's own record.
  int64_t GetGlbImgDldInfo(const args::Args& args);
  // An answer the host refused once the fill ended, by the request field:
  // the download-size record's (the host's record took the sizes after the
  // command) ended as each fill ends a failure of its own, its code; any
  // other none.
  static std::optional<int64_t> LineDldInfoRefused(std::string_view field, const std::exception& e);
  static std::optional<int64_t> GlbImgDldInfoRefused(std::string_view field, const std::exception& e);
  void ResetDldStat();
  void ResetDldStatIdleLines();
  std::set<int64_t> GetBusyLineSet();
  int64_t GetLineDetStat(std::optional<int64_t> lineid);
  std::optional<support::Bytes> GetLineATResetRsp(std::optional<int64_t> lineid);

  const std::string ModName;

 private:
  ProductLine();
  // tPLLock for one scope, unless this thread holds it already (the host's
  // hold around a call of its own). A holder of tGlobalLock does not wait
  // for the host's hold on another thread, whose holder may be waiting for
  // tGlobalLock: RuntimeError naming the lock order.
  class PLHold {
   public:
    using Wait = support::HoldUnlessHere::Wait;
    explicit PLHold(support::DeferringMutex& m, Wait w = support::HoldUnlessHere::kInterruptible);
    ~PLHold();
    PLHold(const PLHold&) = delete;
    PLHold& operator=(const PLHold&) = delete;
    static constexpr Wait kUninterrupted = support::HoldUnlessHere::kUninterrupted;

   private:
    support::DeferringMutex* m_;
  };
  // In a forked child.
  void RenewAfterFork();
  // The download-state record of the image at idx of a line, or null.
  template <class F>
  std::optional<int64_t> line_image_query(std::optional<int64_t> lineid, int64_t idx, const char* name, F&& read);

  std::vector<LinePtr> FlashLineList;
  std::shared_ptr<vantrel::CVantrel> tVantrel;  // replaced under tGlobalLock and tPLLock
  // What its holder prints is written after its release.
  const std::shared_ptr<support::DeferringMutex> tImageLock = std::make_shared<support::DeferringMutex>(support::LockRank::kImages);
  support::DeferringMutex tPLLock{support::LockRank::kLineTable};
  const std::shared_ptr<HostLock> pl_lock_object_ = std::make_shared<HostLock>(tPLLock);
  const std::shared_ptr<HostLock> image_lock_object_ = std::make_shared<HostLock>(*tImageLock);
  int64_t Stat = 0;
  int64_t Commands = 0;  // under tPLLock
};

}  // namespace torvane
