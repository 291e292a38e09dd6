#pragma once
// What a call's caller hands the work it runs, whichever thread runs it: the
// thread whose call it is, what that thread keeps from call to call (the
// operation its refusals name, its trace switches), and how the work learns
// that it must stop. The caller installs them for the call (CallFactsScope);
// a thread in no such call has its own thread, its own kept facts and no stop.
#include <cstdint>
#include <string>

#include "support/frame_check.h"

namespace support {

// The modules that trace, each with its own switches.
enum class Tracer { kDownload, kLoader, kCount };

// What a thread keeps from one of its calls to the next.
struct ThreadFacts {
  const std::string* operation = nullptr;  // whose refusals are named
  TraceSwitches traces[static_cast<int>(Tracer::kCount)];
};

struct CallFacts {
  uint64_t thread = 0;          // its pthread_self(); 0: the running thread's
  ThreadFacts* kept = nullptr;  // null: the running thread's own
  // A counted call of the host's: the host's end and its interruption of
  // the call stop the work at its next exchange or wait.
  bool stops = false;
};

// The facts of this thread's call.
const CallFacts& call_facts();
// The thread whose call this is.
uint64_t call_thread();
ThreadFacts& call_kept();
TraceSwitches& call_trace(Tracer t);
// Whether the work stops at this exchange or wait.
bool call_must_stop();
// What a wait polls beside its own descriptor, so that a stop ends it at
// once; how many it put in fds.
int call_stop_bells(int (&fds)[2]);
// After a wait woke on one of them.
void call_stop_heard();

// facts as this thread's call's until the scope ends; the outer ones then.
class CallFactsScope {
 public:
  explicit CallFactsScope(const CallFacts& facts);
  ~CallFactsScope();
  CallFactsScope(const CallFactsScope&) = delete;
  CallFactsScope& operator=(const CallFactsScope&) = delete;

 private:
  CallFacts facts_;
  const CallFacts* outer_;
};

}  // namespace support
