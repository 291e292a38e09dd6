#pragma once
// What the system knows of the host's boundary: the host's lock over the
// records it shares with a command, the count of the host's calls under way
// and the host's end. The bindings install the lock and keep the count.
#include <cstdint>
#include <functional>

namespace support {

// The host's own lock over the records it shares with a command (the
// interpreter lock): a command copies what it reads from such a record under
// it, once, and writes its answers back under it, once. The bindings install
// it; without a host, f runs as it is. Never called with a C++ lock held.
using HostRecordLock = std::function<void(const std::function<void()>&)>;
void set_host_lock(HostRecordLock lock);
void under_host(const std::function<void()>& f);

// The host's calls under way in the system, and the host's end (one count
// for the process, whichever module a call came through).
// Counts a call in; false, and nothing counted, once the host is ending
// (except on the thread that ends it).
bool host_call_enter();
void host_call_leave();
// Whether a call may go back into the host: not once the host is ending
// (except on the thread that ends it).
bool host_call_back();
// Set once when the host is ending, by the thread that ends it: no call
// starts, and every line's next exchange stops it.
void set_host_ending();
bool host_ending();
// Waits until no call is under way, at most `seconds`; false when one still is.
bool host_calls_wait(double seconds);

// The host's interruption (the operator's Ctrl-C, SIGINT) stops one call:
// the host main thread's, while it runs. Begin/end mark that call on its own
// thread (nested calls count as the outer one); the outer end answers whether
// it was interrupted and clears the mark.
void interruptible_call_begin();
bool interruptible_call_end();
// Once per process: SIGINT marks the call under way, then runs the handler
// the host set (a default or ignored SIGINT is left as it is).
void mark_host_interrupts();

// Whether the line on this thread stops at its next exchange: the host is
// ending, or this thread's call was interrupted.
bool line_must_stop();

}  // namespace support
