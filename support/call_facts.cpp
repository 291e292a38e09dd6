/*
 * Each lookup goes through one thread-local pointer, which a CallFactsScope aims at its own copy
 * of the facts and sets back when it ends. Scopes on a thread must therefore end innermost first,
 * on the thread that made them.
 */
#include "support/call_facts.h"

#include <pthread.h>

#include "support/host_boundary.h"

namespace support {

namespace {
thread_local ThreadFacts t_own_kept;
thread_local const CallFacts t_none{};
thread_local const CallFacts* t_facts = nullptr;
}  // namespace

const CallFacts& call_facts() { return t_facts ? *t_facts : t_none; }

uint64_t call_thread() {
  const uint64_t t = call_facts().thread;
  return t ? t : static_cast<uint64_t>(pthread_self());
}

ThreadFacts& call_kept() {
  ThreadFacts* kept = call_facts().kept;
  return kept ? *kept : t_own_kept;
}

TraceSwitches& call_trace(Tracer t) { return call_kept().traces[static_cast<int>(t)]; }

bool call_must_stop() { return call_facts().stops && line_must_stop(); }

int call_stop_bells(int (&fds)[2]) { return call_facts().stops ? stop_bells(fds) : 0; }

void call_stop_heard() {
  if (call_facts().stops) stop_bell_heard();
}

// Points at the member copy, not the argument, so a temporary may be passed.
CallFactsScope::CallFactsScope(const CallFacts& facts) : facts_(facts), outer_(t_facts) { t_facts = &facts_; }
CallFactsScope::~CallFactsScope() { t_facts = outer_; }

}  // namespace support
