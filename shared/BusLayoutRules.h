#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The pieces the products build their bus-layout rules from
    (isBusesLayoutSupported). Each reads a layout as JUCE hands it over: a bus
    the layout does not list reads as a disabled set. */
namespace kelvora::BusLayoutRules
{
/** Which channel sets a product's main buses may carry. */
enum class MainWidth
{
    /** Mono or stereo only. */
    monoOrStereo,
    /** Any set with at least one channel. */
    anyEnabled
};

/** True for a mono or a stereo channel set, the only bus widths most of the
    products' audio buses take. */
bool isMonoOrStereo (const juce::AudioChannelSet& set);

/** The rule of an effect that works in place: the main output carries the
    same set as the main input, and that set is one @p width allows. Other
    buses are not looked at. */
bool mainOutputMatchesInput (const juce::AudioProcessor::BusesLayout& layouts, MainWidth width);

/** The rule of an input bus the product can do without: true when the
    layout lists no input bus at @p busIndex, or that bus is disabled, mono
    or stereo. */
bool optionalInputIsMonoOrStereo (const juce::AudioProcessor::BusesLayout& layouts, int busIndex);
} // namespace kelvora::BusLayoutRules
