#pragma once
// A few independent jobs of one call (the columns of a plot, the block indexes of
// its series) run at once on short-lived threads. A million-bar plot spends most of its time
// having fresh memory handed to it page by page; on several threads that happens side by side.
#include <cstddef>
#include <functional>

namespace orrery::chart::engine {

// Runs task(0) .. task(count - 1) on up to `max_threads` threads (the calling one among them, no
// more than the processors the process may use), each thread taking the next task as it gets
// free. Returns when every task has ended; the first exception a task threw is then thrown again.
// Runs everything on the calling thread when no thread can be started.
void run_tasks(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t max_threads = 8);

// Asks the system to back the untouched memory of a large buffer (a column of a million bars) with
// large pages where it can: the buffer then costs a few hundred page faults instead of thousands
// when it is first written. Only a hint; smaller buffers and other systems are left as they are.
void advise_large_pages(const void* data, std::size_t bytes);

// Reserves room for `count` elements in `v` and gives the new memory the hint above.
template <class Vector>
void reserve_large(Vector& v, std::size_t count) {
    if (v.capacity() >= count) return;
    v.reserve(count);
    advise_large_pages(v.data(), v.capacity() * sizeof(typename Vector::value_type));
}

}  // namespace orrery::chart::engine
