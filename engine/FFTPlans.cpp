/*
 * Keeps up to eight transform plans by width and height in one mutex-guarded list, most recently
 * used last. A hit moves its entry to the end and returns it. A miss builds the plan outside the
 * lock, so a slow build does not hold up other lookups.
 */
#include "engine/FFTPlans.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kKeptPlans = 8;

struct KeptPlan
{
    std::size_t width;
    std::size_t height;
    std::shared_ptr<const C2DFFT> plan;
};

} // namespace

std::shared_ptr<const C2DFFT> SharedPlan(std::size_t width, std::size_t height)
{
    static std::mutex mutex;
    static std::vector<KeptPlan> kept; // most recently used last
    {
        std::lock_guard lock(mutex);
        const auto it = std::find_if(kept.begin(), kept.end(),
                                     [&](const KeptPlan& k) { return k.width == width && k.height == height; });
        if (it != kept.end()) {
            // Keeps the front the least recently used entry, the first one dropped.
            std::rotate(it, it + 1, kept.end());
            return kept.back().plan;
        }
    }
    std::shared_ptr<const C2DFFT> plan;
    try {
        plan = std::make_shared<const C2DFFT>(width, height);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!plan->IsValid())
        return plan; // not kept: an invalid size or tables that did not fit
    std::lock_guard lock(mutex);
    try {
        // A dropped plan lives on in any shared_ptr a caller still holds.
        if (kept.size() >= kKeptPlans)
            kept.erase(kept.begin());
        kept.push_back(KeptPlan{width, height, plan});
    } catch (const std::bad_alloc&) {
        // Not kept; this caller still has its plan.
    }
    return plan;
}
