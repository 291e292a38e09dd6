// The order of the module lock and the line table's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "args/host_records.h"
#include "config/state.h"
#include "flash/burn/flash_operation.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/handoff/param_handoff.h"
#include "flash/lines/line_log.h"
#include "flash/productline/polling.h"
#include "flash/productline/product_line.h"
#include "package/vantrel.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/host_boundary.h"
#include "support/lock_rank.h"

using namespace torvane;

namespace {

// Whether another thread finds the lock free.
template <class M>
bool free_elsewhere(M& m) {
  // The probe needs a thread of its own, since trying a std::mutex that the calling thread already
  // holds is undefined and a recursive one would let it in. get() waits for the answer, so the
  // reference to m stays valid.
  return std::async(std::launch::async, [&m] {
           if (!m.try_lock()) return false;
           m.unlock();
           return true;
         }).get();
}

}  // namespace

namespace {

// Whether another thread gets through the line table's lock within 200 ms
// (its wait runs on, detached, when it does not).
bool table_free_elsewhere(ProductLine& pl) {
  // Shared ownership keeps the flag alive for the detached thread, which may store to it after
  // this function has returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([&pl, done] {
    pl.GetPLStat();
    done->store(true);
  }).detach();
  for (int i = 0; i < 40 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done->load();
}

}  // namespace

TEST(LineTableLock, TheHostsHoldRunsTheHoldersTableOperations) {
  ProductLine& pl = *ProductLine::Instance();
  auto line = pl.GetLineById(60);
  pl.PLLock();
  EXPECT_EQ(pl.GetLineById(60), line);
  EXPECT_EQ(pl.TryLockLine(line), 0);
  EXPECT_EQ(pl.GetPLStat(), 1);
  EXPECT_EQ(pl.UnLockLine(line), std::nullopt);
  // A second PLLock by the holder throws instead of waiting for itself, although the table
  // operations above run inside the hold.
  EXPECT_THROW(pl.PLLock(), std::exception);
  EXPECT_FALSE(table_free_elsewhere(pl));
  pl.PLUnLock();
  EXPECT_TRUE(table_free_elsewhere(pl));
  EXPECT_EQ(pl.GetPLStat(), 0);
  EXPECT_THROW(pl.PLUnLock(), std::exception);
}

// GetProductLine holds the module lock, which the table's holder may be
// waiting for: it keeps the table at once, taking no other lock.
TEST(LineTableLock, ReinitialisingKeepsTheTableWhileItIsHeld) {
  ProductLine& pl = *ProductLine::Instance();
  const LinePtr line = pl.GetLineById(61);
  pl.PLLock();
  auto reinit = std::async(std::launch::async, [] { return GetProductLine(); });
  // The answers are taken while the table is held but checked after PLUnLock, so a blocked reinit
  // fails the test and can then finish; otherwise its future would be waited for without end.
  const bool answered = reinit.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool image_free = free_elsewhere(*pl.ImageLockOf());
  pl.PLUnLock();
  EXPECT_TRUE(answered);
  EXPECT_EQ(reinit.get().get(), &pl);
  EXPECT_EQ(pl.GetLineById(61), line);
  EXPECT_TRUE(image_free);
}

// A holder of the module lock waits out the system's own short hold of the
// table, and refuses the host's hold, whose holder may be waiting for the
// module lock, with the lock order.
TEST(LineTableLock, AModuleLockHolderWaitsForTheSystemsHoldOnly) {
  ProductLine& pl = *ProductLine::Instance();
  const auto stat_under_module_lock = [&pl] {
    return std::async(std::launch::async, [&pl] {
      std::lock_guard g(tGlobalLock());
      return pl.GetPLStat();
    });
  };
  std::future<int64_t> waited;
  // The call starts inside the hold, and the sleep gives it time to reach the table's lock before
  // the hold ends. It then answers 0, as GetPLStat reads the state after the release.
  pl.UnderPLLock([&] {
    waited = stat_under_module_lock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waited.get(), 0);
  pl.PLLock();
  std::future<int64_t> refused = stat_under_module_lock();
  const bool answered = refused.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The release comes before the ASSERT, which leaves the test on failure and would otherwise keep
  // the table locked for later tests.
  pl.PLUnLock();
  ASSERT_TRUE(answered);
  try {
    // Rethrows here what the other thread threw.
    refused.get();
    ADD_FAILURE() << "the host's hold was waited for";
  } catch (const support::RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("taken after tGlobalLock"), std::string::npos) << e.what();
  }
}

namespace {

// A checked run, as the suite's.
const bool g_checked = (::setenv("FLASH_LOCK_CHECKS", "1", 0), true);

support::DeferringMutex& ranked(support::LockRank rank) {
  static support::DeferringMutex module(support::LockRank::kModule), table(support::LockRank::kLineTable);
  return rank == support::LockRank::kModule ? module : table;
}

struct OrderRow {
  const char* name;
  support::LockRank held, taken;
  bool refused;
};
const OrderRow kOrder[] = {
    {"the module lock, then the table's", support::LockRank::kModule, support::LockRank::kLineTable, false},
    {"the table's, then the module lock", support::LockRank::kLineTable, support::LockRank::kModule, true},
};

}  // namespace

TEST(LockOrder, AWaitAgainstTheRanksIsRefused) {
  // The setenv call with a last argument of 0 keeps a value that is already set, so checks
  // switched off from outside end the test here and not as a failed row.
  ASSERT_TRUE(g_checked && support::lock_checks());
  for (const OrderRow& row : kOrder) {
    support::DeferringMutex& held = ranked(row.held);
    support::DeferringMutex& taken = ranked(row.taken);
    held.lock();
    bool refused = false;
    // Nobody else holds either mutex, so a plain wait would succeed at once and the exception
    // comes from the rank check. When lock() throws, the unlock is skipped, as nothing was taken.
    try {
      taken.lock();
      taken.unlock();
    } catch (const support::RuntimeError&) {
      refused = true;
    }
    held.unlock();
    EXPECT_EQ(refused, row.refused) << row.name;
  }
}

namespace {

// A lock of the system as its own code holds it: f() runs inside the hold.
using Hold = std::function<void(const std::function<void()>& f)>;
// Taking the hold as a function that runs f inside it lets mutexes, guard objects and UnderPLLock
// be nested in one way, whatever releases them.
struct SystemLock {
  const char* name;
  Hold hold;
};
const SystemLock kModuleLock{"the module lock", [](auto& f) {
                               std::lock_guard g(tGlobalLock());
                               f();
                             }};
const SystemLock kPackage{"the package controller", [](auto& f) {
                            std::lock_guard g(ProductLine::Instance()->Vantrel()->host_mutex());
                            f();
                          }};
const SystemLock kConfigEdit{"the configuration's records", [](auto& f) {
                               quillet::RecordsEdit edit;
                               f();
                             }};
// This is the system's own short hold, not the host's PLLock.
const SystemLock kTable{"the line table", [](auto& f) { ProductLine::Instance()->UnderPLLock(f); }};
const SystemLock kImages{"the image lock", [](auto& f) {
                           ProductLine::ImageLockGuard g(*ProductLine::Instance());
                           f();
                         }};

struct SystemOrderRow {
  const SystemLock &held, &taken;
  bool refused;
};
// The module lock comes first and may be followed by the package, the records or the table; the
// reverse of each is refused. So are taking the table or the module lock under the image lock, and
// the records under the table.
const SystemOrderRow kSystemOrder[] = {
    {kModuleLock, kPackage, false},   {kModuleLock, kConfigEdit, false}, {kModuleLock, kTable, false},
    {kPackage, kModuleLock, true},    {kConfigEdit, kModuleLock, true},  {kTable, kModuleLock, true},
    {kImages, kTable, true},          {kImages, kModuleLock, true},      {kTable, kConfigEdit, true},
};

}  // namespace

TEST(LockOrder, TheSystemsLocksAreWaitedForInTheirOrderOnly) {
  ASSERT_TRUE(g_checked && support::lock_checks());
  for (const SystemOrderRow& row : kSystemOrder) {
    bool refused = false;
    // The refusal is caught inside the outer hold's callback, so that hold is released in the
    // normal way before the next row. The empty inner function is enough, as getting the lock is
    // what counts.
    row.held.hold([&] {
      try {
        row.taken.hold([] {});
      } catch (const support::RuntimeError&) {
        refused = true;
      }
    });
    EXPECT_EQ(refused, row.refused) << row.held.name << ", then " << row.taken.name;
  }
}
