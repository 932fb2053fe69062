#include "common/AllocationCounter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>

#if ! KELVORA_COUNTS_THROUGH_SANITIZER
// The C library's allocator under its own names (glibc exports these for
// exactly this purpose: a program that replaces malloc can still reach the
// original). Everything below forwards to them.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
void __libc_free (void*);
}
#endif

// Every counted allocation passes through here: a debugger breakpoint on
// this function (gdb: break kelvoraCountedAllocation, then bt) shows where a
// real-time test's allocations come from.
extern "C" __attribute__ ((noinline)) void kelvoraCountedAllocation() noexcept
{
    asm volatile ("");
}

namespace
{
// Plain thread-locals of the executable: constant-initialised, reachable
// without any allocation, so they are safe to touch inside malloc itself.
thread_local bool armed = false;
thread_local AllocationCounter::Mode armedMode = AllocationCounter::Mode::everyAllocation;
thread_local std::size_t newAllocations = 0;
thread_local std::size_t mallocAllocations = 0;
thread_local std::size_t releases = 0;
thread_local std::size_t bytesAskedFor = 0;

inline void countNew (std::size_t size) noexcept
{
    if (armed)
    {
        ++newAllocations;
        bytesAskedFor += size;
        kelvoraCountedAllocation();
    }
}

inline void countMalloc (std::size_t size) noexcept
{
    if (armed)
    {
        ++mallocAllocations;
        bytesAskedFor += size;
        kelvoraCountedAllocation();
    }
}

inline void countRelease (const void* p) noexcept
{
    if (armed && p != nullptr)
        ++releases;
}

#if KELVORA_COUNTS_THROUGH_SANITIZER
} // namespace

// The sanitizers' runtime calls these for every allocation and release of the
// program once installed (GCC ships no header declaring the function).
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                           void (*) (const volatile void*));

namespace
{
void onAllocation (const volatile void*, std::size_t size) { countMalloc (size); }
void onRelease (const volatile void* p) { countRelease (const_cast<const void*> (p)); }

void installHooks() noexcept
{
    // Installed the first time a test arms the counter: the runtime is long
    // up by then, and nothing is counted before anyone asks.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks (onAllocation, onRelease) != 0;
    (void) installed;
}
#else
bool isPowerOfTwo (std::size_t x) noexcept
{
    return x != 0 && (x & (x - 1)) == 0;
}

void* allocate (std::size_t size)
{
    countNew (size);

    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    countNew (size);

    const auto align = static_cast<std::size_t> (alignment);

    if (void* p = __libc_memalign (align, size == 0 ? align : size))
        return p;

    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    countRelease (p);
    __libc_free (p);
}
#endif
} // namespace

void AllocationCounter::arm (Mode mode) noexcept
{
   #if KELVORA_COUNTS_THROUGH_SANITIZER
    installHooks();
   #endif

    newAllocations = 0;
    mallocAllocations = 0;
    releases = 0;
    bytesAskedFor = 0;
    armedMode = mode;
    armed = true;
}

void AllocationCounter::disarm() noexcept
{
    armed = false;
}

std::size_t AllocationCounter::count() noexcept
{
    // Without entry points every allocation counts: the stricter reading.
    return armedMode == Mode::operatorNewOnly && seesEntryPoints ? newAllocations : newAllocations + mallocAllocations;
}

std::size_t AllocationCounter::operatorNewCount() noexcept { return newAllocations; }
std::size_t AllocationCounter::mallocCount() noexcept { return mallocAllocations; }
std::size_t AllocationCounter::releaseCount() noexcept { return releases; }
std::size_t AllocationCounter::bytes() noexcept { return bytesAskedFor; }

#if ! KELVORA_COUNTS_THROUGH_SANITIZER
//==============================================================================
// The C allocator's entry points.

extern "C"
{
void* malloc (std::size_t size) noexcept
{
    countMalloc (size);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    countMalloc (count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    // Growing, shrinking or moving: each goes through the allocator's locks.
    if (size != 0)
        countMalloc (size);
    else
        countRelease (p);

    return __libc_realloc (p, size);
}

void* reallocarray (void* p, std::size_t count, std::size_t size) noexcept
{
    if (size != 0 && count > SIZE_MAX / size)
    {
        errno = ENOMEM;
        return nullptr;
    }

    return realloc (p, count * size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment % sizeof (void*) != 0 || ! isPowerOfTwo (alignment))
        return EINVAL;

    countMalloc (size);

    if (void* p = __libc_memalign (alignment, size))
    {
        *result = p;
        return 0;
    }

    return ENOMEM;
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    countMalloc (size);
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    countMalloc (size);
    return __libc_memalign (alignment, size);
}

void* valloc (std::size_t size) noexcept
{
    countMalloc (size);
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    countMalloc (size);
    return __libc_pvalloc (size);
}

void free (void* p) noexcept
{
    release (p);
}
}

//==============================================================================
// operator new and delete, counted once as operator new.

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
#endif
