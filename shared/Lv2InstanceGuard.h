#pragma once

#include <cstddef>

/** Makes JUCE 7's LV2 hosting keep three rules of the LV2 plug-in contract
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
    - JUCE ignores lv2:sampleRate, the port property by which a control
      input's range and value are fractions of the sample rate (swh's IIR
      filters' cutoffs, its decimators' rates): it hands the plug-in the
      fraction itself, a cutoff of 0.34 Hz for one of 16 kHz, and the filter
      silences the chain. The guard connects such a port to a value of its
      own and, before each run, sets it to the host's fraction times the
      rate the instance was made for; the host's parameter stays the
      fraction, so a saved state means the same at every rate. A port whose
      default lies beyond its range (fomp's filters, which read Hz) is left
      as it is.

    How: the link replaces lilv's instantiate (the lilv library that JUCE
    compiles in, called from JUCE's LV2 format: GNU ld's --wrap, set up by
    the build for every program linking the suite's JUCE library). The
    instance lilv makes gets a copy of its plug-in's descriptor whose
    connect_port, activate, deactivate and cleanup pass through the guard
    before the plug-in's own (its run too where a port is in fractions of
    the sample rate); its extension data and handle stay the plug-in's, so
    JUCE's worker, state and options code see the plug-in as it is. connect_port, which JUCE calls on the audio thread before each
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
