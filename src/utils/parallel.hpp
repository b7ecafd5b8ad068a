#pragma once
// Spreading the independent items of one blocking job over a small pool of threads that the whole
// program shares (as many as the machine has logical processors, at most 16; made at the first
// use and never stopped, so quitting never waits on it).
//
// `parallel_for(n, fn)` calls fn(0) ... fn(n - 1), each exactly once, some of them on pool threads
// and some on the calling thread, in no particular order, and returns when every call has
// returned. The calling thread takes items itself until none are left, so a pool busy with other
// callers only makes the call slower, never stuck, and a call may be made from a pool thread.
// Calls that overlap share the pool threads item by item: one that starts while another keeps
// every thread busy gets its share of them as their current items end.
// Callers keep their results in order by writing item i's result into slot i. The first
// exception an item throws is thrown again from parallel_for once every item has run (the other
// items still run).
#include <cstddef>
#include <functional>

namespace vantreel {

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn);

// The number of threads (the caller's included) that a parallel_for may use at most.
std::size_t parallel_width();

// Ends the shared pool: its threads finish what they were given, end, and are waited for; every
// later parallel_for runs all its items on the calling thread. Only a test program calls it, as
// its tests are done, so that nothing of the idle threads (their thread-local buffers) is still
// held when the sanitizer build checks for leaks at exit. The program never stops the pool.
void stop_parallel_pool();

}  // namespace vantreel
