// The order of the module lock and the line table's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <memory>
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
#include "support/host_boundary.h"
#include "support/lock_rank.h"

using namespace torvane;

namespace {

// Whether another thread finds the lock free.
template <class M>
bool free_elsewhere(M& m) {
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
  EXPECT_THROW(pl.PLLock(), std::exception);
  EXPECT_FALSE(table_free_elsewhere(pl));
  pl.PLUnLock();
  EXPECT_TRUE(table_free_elsewhere(pl));
  EXPECT_EQ(pl.GetPLStat(), 0);
  EXPECT_THROW(pl.PLUnLock(), std::exception);
}

TEST(LineTableLock, ReinitialisingWaitsForItWithoutTheImageLock) {
  ProductLine& pl = *ProductLine::Instance();
  pl.PLLock();
  auto reinit = std::async(std::launch::async, [] { return GetProductLine(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it waits for the table's lock
  const bool image_free = free_elsewhere(*pl.ImageLockOf());
  pl.PLUnLock();
  EXPECT_EQ(reinit.get().get(), &pl);
  EXPECT_TRUE(image_free);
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
  ASSERT_TRUE(g_checked && support::lock_checks());
  for (const OrderRow& row : kOrder) {
    support::DeferringMutex& held = ranked(row.held);
    support::DeferringMutex& taken = ranked(row.taken);
    held.lock();
    bool refused = false;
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
const SystemLock kTable{"the line table", [](auto& f) { ProductLine::Instance()->UnderPLLock(f); }};
const SystemLock kImages{"the image lock", [](auto& f) {
                           ProductLine::ImageLockGuard g(*ProductLine::Instance());
                           f();
                         }};

struct SystemOrderRow {
  const SystemLock &held, &taken;
  bool refused;
};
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
