// With the host's console, a line waits for the thread that printed it: no
// other live thread takes it; a thread that ended hands its lines to the
// next take of any thread, in the order printed across threads.
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/console.h"

namespace {

using Taken = std::vector<std::pair<support::Stream, std::string>>;

Taken take() {
  Taken out;
  for (auto& line : support::console_take()) out.emplace_back(line.stream, std::move(line.text));
  return out;
}

struct HostConsole {
  HostConsole() { support::console_to_host(true); }
  ~HostConsole() {
    support::console_take();
    support::console_to_host(false);
  }
};

}  // namespace

TEST(HostConsole, ALiveThreadsLinesAreItsOwnAndAnEndedThreadsGoInOrder) {
  using support::Stream;
  HostConsole host;
  support::print_out("first");

  std::promise<void> printed, taken;
  std::future<Taken> elsewhere = std::async(std::launch::async, [&] {
    support::print_err("live");
    printed.set_value();
    taken.get_future().wait();
    return take();
  });
  printed.get_future().wait();
  EXPECT_EQ(take(), (Taken{{Stream::Out, "first\n"}}));
  taken.set_value();
  EXPECT_EQ(elsewhere.get(), (Taken{{Stream::Err, "live\n"}}));

  support::print_out("before");
  std::thread([] { support::print_err("ended"); }).join();
  support::print_out("after");
  EXPECT_EQ(take(), (Taken{{Stream::Out, "before\n"}, {Stream::Err, "ended\n"}, {Stream::Out, "after\n"}}));
  EXPECT_EQ(take(), Taken{});
}

TEST(HostConsole, OneWriterOfAThreadsLinesAtATime) {
  ASSERT_TRUE(support::console_write_begin());
  EXPECT_FALSE(support::console_write_begin());
  EXPECT_TRUE(std::async(std::launch::async, [] {
                const bool began = support::console_write_begin();
                if (began) support::console_write_end();
                return began;
              }).get());
  support::console_write_end();
  EXPECT_TRUE(support::console_write_begin());
  support::console_write_end();
}
