#pragma once
// Owners of malloc blocks. Image blocks, planes and value buffers cross the subsystems' interfaces
// as malloc blocks released with free; inside a function, these hold them until handed on.
#include <cstdlib>
#include <memory>

/// Releases a malloc block with free.
struct FreeDeleter
{
    void operator()(void* p) const noexcept { std::free(p); }
};

/// Sole owner of a malloc block of T.
template <class T> using CMallocPtr = std::unique_ptr<T, FreeDeleter>;
