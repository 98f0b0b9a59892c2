#pragma once
// Spectrum planes the filtering state allocates itself (copies and filtered versions of a
// step's planes); not for other folders. Planes are released with free, like those the
// transform hands out.
#include <cstddef>
#include <cstdlib>
#include <memory>

struct PlaneFree
{
    void operator()(double* p) const noexcept { std::free(p); }
};
using PlanePtr = std::unique_ptr<double, PlaneFree>;

/// Room for count doubles (at least one), or null. Large planes are aligned to and marked for
/// huge pages: a step of a large image makes several new planes, and faulting them in page by
/// page costs more than filling them.
double* AllocPlane(std::size_t count);

/// A copy of count doubles of src; null when src is null or memory runs out.
double* CopyPlane(const double* src, std::size_t count);
