// The intent record of a set of files, as a second process meets it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/copy_intent.h"
#include "support/site_area.h"

namespace ci = support::copy_intent;
namespace fs = std::filesystem;

namespace {

struct Site {
  std::string dir, area, target;
  Site() {
    char tmpl[] = "/tmp/copy_intent_XXXXXX";
    dir = ::mkdtemp(tmpl);
    area = support::site_area::Make(dir);
    target = dir + "/system.bin";
    std::ofstream(target) << "old";
  }
  ~Site() { fs::remove_all(dir); }
  // The entry of a new file made beside the target, not yet renamed over it.
  ci::Entry Entry() const {
    std::ofstream(dir + "/new.tmp") << "new";
    struct stat st {};
    ::stat((dir + "/new.tmp").c_str(), &st);
    return {target, ci::KeepOld(target, area), st.st_dev, st.st_ino};
  }
};

}  // namespace

// A load or a burn that meets a set a live writer is putting in place waits
// for it to end, rather than refusing a site that is about to be whole.
TEST(CopyIntent, ARecoveryWaitsForALiveWritersSetToEnd) {
  Site site;
  auto record = std::make_unique<ci::Record>(std::vector<std::string>{site.area}, std::vector<ci::Entry>{site.Entry()});
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    record->Clear();
    record.reset();
  });
  const ci::Recovery found = ci::Recover(site.dir);
  writer.join();
  EXPECT_EQ(found.kind, ci::Recovery::Kind::None) << found.text;
}

// A record no writer holds is a killed run's: the old file goes back.
TEST(CopyIntent, AKilledWritersSetIsPutBack) {
  Site site;
  const ci::Entry entry = site.Entry();
  {
    ci::Record record({site.area}, {entry});
    fs::rename(site.dir + "/new.tmp", site.target);
  }  // the writer's flock goes with it, the record stays
  const ci::Recovery found = ci::Recover(site.dir);
  EXPECT_EQ(found.kind, ci::Recovery::Kind::PutBack) << found.text;
  std::ifstream in(site.target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
}
