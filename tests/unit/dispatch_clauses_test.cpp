// The burn words' exception clauses on a line operation that raises: each
// answers LineExceptError, leaves its own texts and releases the line.
#include <gtest/gtest.h>

#include <memory>

#include "common/tessary.h"
#include "flash/dispatch/dispatch_words.h"
#include "flash/handoff/param_handoff.h"
#include "flash/lines/line_log.h"
#include "flash/productline/product_line.h"
#include "helpers/log_capture.h"
#include "support/errors.h"

using namespace torvane;
using testing_host::LogCapture;

namespace {

// Installs a set with one line and empty image lists, so that the line number 0 requested below
// has a line to run on.
void install_one_line() {
  Args args;
  args.lineconfig.linenum = 1;
  InstallSet(args, std::make_shared<const ImageLists>());
}

// Runs a line word whose operation throws E at once. RunLineWord then hands the exception to
// BurnAgClauses, and the value returned here is the answer of that clause.
template <class E>
int64_t run_raising(const char* what) {
  // burnag's row: the line number given, every other field absent.
  std::vector<WordRequest::Field> fields;
  for (std::string_view name : WordRequestNames("burnag")) {
    fields.push_back({.name = std::string(name)});
    if (name == "lineid")
      fields.back() = {.name = "lineid", .present = true, .type_name = "int", .number = 0};
  }
  WordRequest request("namespace", std::move(fields), {.kind = LineNumber::Kind::kInteger, .text = "0", .integer = 0});
  DoMainCall call{request, TopThreadMsg(TopModName, "0")};
  LineWord w{};
  w.entry = "do_main: cmd burnag";
  w.prefix = "burn";
  // Capturing the bare pointer is enough, because the word runs to its end before run_raising
  // returns.
  w.op = [what](FlashLineOne&, Args&) -> int64_t { throw E(what); };
  w.on_except = BurnAgClauses;
  return RunLineWord(call, w);
}

}  // namespace

TEST(BurnAgClauses, EachExceptionBecomesLineExceptError) {
  install_one_line();
  auto pl = ProductLine::Instance();
  {
    // Each block has its own capture, so a text left by one exception cannot satisfy the check of
    // the next.
    LogCapture cap;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_raising<support::FatalError>("no port"), tessary::LineExceptError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(cap.has("[VerodUze] CRITICAL  A fatal error occurred: no port\n"));
    EXPECT_FALSE(cap.has("burn except"));
    // A status of 0 means the line was given back; the later blocks run on the same line and need
    // it free.
    EXPECT_EQ(pl->GetPLStat(), 0);
  }
  {
    LogCapture cap;
    testing::internal::CaptureStdout();
    // A value error goes to standard output as its bare text and leaves no error line in the log,
    // the reverse of the fatal error above.
    EXPECT_EQ(run_raising<support::ValueError>("bad value"), tessary::LineExceptError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad value\n");
    EXPECT_FALSE(cap.has("ERROR"));
    EXPECT_EQ(pl->GetPLStat(), 0);
  }
  {
    LogCapture cap;
    // An exception without a text of its own takes the general clause, which logs the return code
    // in hex exactly once.
    EXPECT_EQ(run_raising<support::KeyError>("k"), tessary::LineExceptError);
    EXPECT_EQ(cap.count("burn except, ret=0x00002004, Thread0["), 1u);
    EXPECT_EQ(pl->GetPLStat(), 0);
    EXPECT_TRUE(pl->GetBusyLineSet().empty());
  }
}
