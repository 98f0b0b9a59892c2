#include "platform/ParallelFor.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace platform_detail {

void ParallelForRange(std::int64_t first, std::int64_t last, IndexBodyRef body)
{
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(first, last),
                      [&body](const tbb::blocked_range<std::int64_t>& range) {
                          for (std::int64_t i = range.begin(); i != range.end(); ++i)
                              body(i);
                      });
}

} // namespace platform_detail
