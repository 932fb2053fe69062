/*
 * Forwards the bus layout to AudioProcessor and keeps the product's traits.
 */
#include "shared/SuiteAudioProcessor.h"

namespace kelvora
{
SuiteAudioProcessor::SuiteAudioProcessor (const BusesProperties& buses, Traits t)
    : juce::AudioProcessor (buses), traits (t)
{
}
} // namespace kelvora
