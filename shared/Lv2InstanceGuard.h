#pragma once

#include <cstddef>

/** Makes JUCE 7's LV2 hosting keep two rules of the LV2 plug-in contract
    that it breaks on its own, for every LV2 instance the suite creates.

    - JUCE's LV2AudioPluginInstance::prepareToPlay throws away the instance
      it was created with and makes a new one, so the first instance is
      cleaned up without ever having been activated; its destructor cleans up
      an active instance without deactivating it. Many plug-ins (swh's IIR
      filters, combs, all-passes, delays) free in cleanup what they allocate
      in activate, and crash. The guard activates and deactivates an instance
      that never was before its cleanup, and deactivates one still active.
    - JUCE connects every control-voltage port to nothing, and an audio port
      its bus layout does not map (a second input pair that shares its
      channel designations with the first, an optional port of a disabled
      bus) to nothing as well. Plug-ins that read or write such a port crash
      in their run. The guard connects an input port that would get nothing
      to a silent buffer and an output port to a scratch buffer of the
      instance's own, as long as the longest block the host announced.

    How: the link replaces lilv's instantiate (the lilv library that JUCE
    compiles in, called from JUCE's LV2 format: GNU ld's --wrap, set up by
    the build for every program linking the suite's JUCE library). The
    instance lilv makes gets a copy of its plug-in's descriptor whose
    connect_port, activate, deactivate and cleanup pass through the guard
    before the plug-in's own; its run, extension data and handle stay the
    plug-in's, so JUCE's worker, state and options code see the plug-in as
    it is. connect_port, which JUCE calls on the audio thread before each
    run, finds the instance's record in a fixed table without locks or
    allocation.

    Nothing here is called by the suite's code; the functions below tell
    tests that the guard is in place.
*/
struct Lv2InstanceGuard
{
    /** LV2 instances created through the guard that have not been cleaned up. */
    static std::size_t liveInstances() noexcept;

    /** LV2 instances created through the guard since the program started. */
    static std::size_t instancesGuarded() noexcept;

    /** Instances that were cleaned up after the guard had to activate them
        first, since the program started. */
    static std::size_t cleanupsWithoutActivation() noexcept;

    /** Port connections to nothing that the guard served with a buffer of
        its own, since the program started. */
    static std::size_t portsServed() noexcept;
};
