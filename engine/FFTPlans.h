#pragma once
// Transform plans shared by size: building a plan's tables costs more than a small image's
// transform, and a folder of files or a session of edits uses the same few sizes again.
#include "engine/C2DFFT.h"

#include <cstddef>
#include <memory>

/// The plan for width x height, built on first use and kept with the few sizes used last;
/// plans only read their tables, so one may serve several threads. Null when memory runs out;
/// a plan that is not valid (a side that is not a power of two) is returned as such.
std::shared_ptr<const C2DFFT> SharedPlan(std::size_t width, std::size_t height);
