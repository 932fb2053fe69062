#pragma once

#include <juce_core/juce_core.h>

/** A back end that can deliver separated stems of a full mix. */
class StemRemovalAdapter
{
public:
    virtual ~StemRemovalAdapter() = default;

    /** A name for status texts. */
    virtual juce::String getName() const = 0;

    /** True when the back end can take requests. */
    virtual bool isAvailable() const = 0;
};
