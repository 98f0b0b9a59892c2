/*
 * Runs loop bodies either on TBB's worker pool or, while a SerialLoopScope has set a thread-local
 * flag, in index order on the calling thread, where ParallelConcurrency then reports 1. Each scope
 * saves the flag as it found it and restores it on destruction.
 */
#include "platform/ParallelFor.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>

namespace {

/// Set while a SerialLoopScope lives on this thread.
thread_local bool t_bSerialLoops = false;

} // namespace

// Saving the outer value lets an inner scope end without clearing an enclosing scope's flag.
SerialLoopScope::SerialLoopScope() noexcept : m_bOuter(t_bSerialLoops)
{
    t_bSerialLoops = true;
}

SerialLoopScope::~SerialLoopScope()
{
    t_bSerialLoops = m_bOuter;
}

bool LoopsAreSerial() noexcept
{
    return t_bSerialLoops;
}

namespace platform_detail {

void ParallelForRange(std::int64_t first, std::int64_t last, IndexBodyRef body)
{
    // Loops started by these iterations run on this same thread and see the flag, so they stay
    // serial too.
    if (t_bSerialLoops) {
        for (std::int64_t i = first; i < last; ++i)
            body(i);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(first, last),
                      [&body](const tbb::blocked_range<std::int64_t>& range) {
                          for (std::int64_t i = range.begin(); i != range.end(); ++i)
                              body(i);
                      });
}

} // namespace platform_detail

int ParallelConcurrency() noexcept
{
    if (t_bSerialLoops)
        return 1;
    const int arena = tbb::this_task_arena::max_concurrency();
    const std::size_t limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    // For example, an arena of 8 with a limit of 4 gives 4; an arena reporting 0 counts as 1.
    return static_cast<int>(std::max<std::size_t>(1, std::min(static_cast<std::size_t>(std::max(arena, 1)), limit)));
}
