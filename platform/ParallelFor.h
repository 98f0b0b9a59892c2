#pragma once
// Parallel loop over an index range. Each iteration must write only its own row, column
// or frame and must not throw; the call returns when every iteration has run.
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace platform_detail {

/// Non-owning reference to a callable taking one index; lives only for the call.
class IndexBodyRef
{
public:
    template <class Body>
    explicit IndexBodyRef(const Body& body) noexcept
        : m_pBody(&body), m_pInvoke([](const void* p, std::int64_t i) { (*static_cast<const Body*>(p))(i); })
    {}
    void operator()(std::int64_t i) const { m_pInvoke(m_pBody, i); }

private:
    const void* m_pBody;
    void (*m_pInvoke)(const void*, std::int64_t);
};

void ParallelForRange(std::int64_t first, std::int64_t last, IndexBodyRef body);

} // namespace platform_detail

/// The most threads a parallel loop started on the calling thread may use: the concurrency of
/// the pool it runs in, limited by the process's thread limit; at least 1. Code that starts
/// threads of its own (a codec library's) asks this instead of counting the machine's cores.
int ParallelConcurrency() noexcept;

/// While one lives on a thread, the parallel loops started on that thread (and the loops
/// their iterations start) run every iteration in index order on that thread, and
/// ParallelConcurrency() there is 1: the worker pool is neither used nor started for them.
/// For work that was given one thread: starting the pool only to run on one thread costs a
/// short process most of its start-up. Scopes nest; each one restores what it found.
class SerialLoopScope
{
public:
    SerialLoopScope() noexcept;
    ~SerialLoopScope();
    SerialLoopScope(const SerialLoopScope&) = delete;
    SerialLoopScope& operator=(const SerialLoopScope&) = delete;

private:
    bool m_bOuter;
};

/// Whether a SerialLoopScope lives on the calling thread.
bool LoopsAreSerial() noexcept;

/// Runs body(i) for every i in [first, last) on the worker pool (in order on the calling
/// thread inside a SerialLoopScope); nothing when last <= first.
template <std::integral Index, class Body> void parallel_for(Index first, Index last, const Body& body)
{
    if (!(first < last))
        return;
    const auto call = [&body](std::int64_t i) { body(static_cast<Index>(i)); };
    platform_detail::ParallelForRange(static_cast<std::int64_t>(first), static_cast<std::int64_t>(last),
                                      platform_detail::IndexBodyRef(call));
}
