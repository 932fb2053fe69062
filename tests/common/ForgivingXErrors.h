#pragma once

// Xlib's default error handler ends the process on the first error. A real
// application or host installs its own; a bare test process has none, and
// without a window manager (Xvfb) JUCE's first window already triggers one
// (it reads WM_STATE, an atom only a window manager creates). The handler
// is process-wide, shared by every copy of JUCE in the process.

#include <juce_core/juce_core.h>

#include <dlfcn.h>

namespace TestX11
{
/** Installs an X error handler that ignores every error, once per process. */
inline void forgiveXErrors()
{
    static const bool installed = []
    {
        // Kept open for good, so the library and its handler stay in place
        // while JUCE loads and unloads it.
        auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);

        if (x11 == nullptr)
            return false;

        using ErrorHandler = int (*) (void*, void*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

        if (auto* setHandler = reinterpret_cast<SetErrorHandler> (::dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });

        return true;
    }();

    juce::ignoreUnused (installed);
}
} // namespace TestX11
