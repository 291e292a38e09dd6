// Log channels: one line per call with time, channel, level and text.
#include <gtest/gtest.h>

#include <regex>

#include "platform/ventry.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(Ventry, OneLinePerCallWithChannelAndLevel) {
  ventry::LogMgr mgr;
  mgr.AddMod("Chan");
  auto ch = mgr.ModLog("Chan");
  EXPECT_EQ(ch, mgr.ModLog("Chan"));  // one channel per name
  ventry::LogMgr::setLevel(ventry::Level::Info);

  struct Case {
    void (ventry::Channel::*write)(const std::string&) const;
    std::string level;
  };
  const Case cases[] = {{&ventry::Channel::log, "INFO"},
                        {&ventry::Channel::logWarn, "WARNING"},
                        {&ventry::Channel::logError, "ERROR"},
                        {&ventry::Channel::logCritical, "CRITICAL"}};
  for (const auto& c : cases) {
    CaptureStderr();
    ((*ch).*c.write)("text 1");
    std::string out = GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[Chan\] )" + c.level +
                                                 " text 1\n")))
        << out;
  }

  // a text's leading line breaks leave no empty row: the row holds the rest
  for (const std::string text : {"\n A fatal error occurred: no port", "\r\n\n A fatal error occurred: no port"}) {
    CaptureStderr();
    ch->logCritical(text);
    std::string out = GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\S+ \S+ \[Chan\] CRITICAL  A fatal error occurred: no port\n)")))
        << out;
  }

  CaptureStderr();
  ch->logDebug("hidden");
  EXPECT_EQ(GetCapturedStderr(), "");
  ventry::LogMgr::setLevel(ventry::Level::Debug);
  CaptureStderr();
  ch->logDebug("shown");
  EXPECT_NE(GetCapturedStderr().find("[Chan] DEBUG shown\n"), std::string::npos);
}

TEST(Ventry, FormattedLinesAreBuiltOnlyWhenWritten) {
  ventry::LogMgr mgr;
  auto ch = mgr.ModLog("Lazy");
  ventry::LogMgr::setLevel(ventry::Level::Warn);
  EXPECT_FALSE(ch->enabled(ventry::Level::Info));
  EXPECT_TRUE(ch->enabled(ventry::Level::Warn));
  ch->setOff();
  EXPECT_FALSE(ch->enabled(ventry::Level::Critical));
  ch->setOn();

  CaptureStderr();
  ch->logWarn("%s is %d", "x", 7);
  EXPECT_NE(GetCapturedStderr().find("[Lazy] WARNING x is 7\n"), std::string::npos);
  // A line below the level is never formatted: the mismatch surfaces only once it is written.
  CaptureStderr();
  EXPECT_NO_THROW(ch->log("%d", "text"));
  EXPECT_EQ(GetCapturedStderr(), "");
  ventry::LogMgr::setLevel(ventry::Level::Info);
  EXPECT_THROW(ch->log("%d", "text"), std::exception);
}
