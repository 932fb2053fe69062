#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** A short crossfade from a deck's old output to its new one, for the
    moment the deck jumps (a cue, a re-seat, a change of render path) or
    its lanes change where it stands: before it the deck renders a few
    milliseconds of what it would have played next into the scratch pair
    and calls begin(); from then on apply() lays every new sample pair over
    that tail.

    Two shapes: equal power (the old side falling as a cosine, the new one
    rising as a sine) for a jump, where old and new are unrelated sounds;
    equal gain (straight lines adding up to one) for new lanes at the same
    position, where most of old and new is the same sound and equal power
    would lift it by 3 dB in the middle of the fade.

    A jump during an unfinished fade folds the rest of that fade into the
    new tail, so fades never cut each other off. prepare() allocates; the
    rest allocates nothing and runs on the audio thread. */
class DeckCrossfade
{
public:
    /** Length of a deck's crossfade from the old to the new output, in
        seconds: also that of a deck's fade in and out when Play goes on or
        off, of a loop splice and of a pad voice cut short, so that every
        cut the listener could hear is smoothed alike (DeckPlayer::crossfadeSeconds). */
    static constexpr double lengthSeconds = 0.005;

    /** Sizes the fade.
        @param numSamples  fade length in samples (at least 1 is used)
    */
    void prepare (int numSamples);

    /** Drops a running fade. */
    void cancel() noexcept { position = length; }

    /** Fade length in samples. */
    int getLength() const noexcept { return length; }

    /** Whether a fade is running. */
    bool isActive() const noexcept { return position < length; }

    /** Where the deck renders the old output's next getLength() pairs before begin(). */
    float* getScratch (int channel) noexcept { return scratch.getWritePointer (channel); }

    enum class Shape
    {
        equalPower, ///< sine and cosine: unrelated old and new sounds
        equalGain   ///< straight lines: old and new mostly the same sound
    };

    /** Starts a fade of @p shape from the pairs in the scratch. */
    void begin (Shape shape = Shape::equalPower) noexcept;

    /** Lays the next sample pair of the new output over the old one. */
    void apply (float& left, float& right) noexcept
    {
        if (position >= length)
            return;

        const auto& curve = *shapeCurve;
        const auto rising = curve[(size_t) position];
        const auto falling = curve[(size_t) (length - 1 - position)];
        left = left * rising + tail.getSample (0, position) * falling;
        right = right * rising + tail.getSample (1, position) * falling;
        ++position;
    }

private:
    juce::AudioBuffer<float> tail, scratch;
    std::vector<float> sine;   // sin of a quarter turn at the middle of each sample
    std::vector<float> line;   // the share of the fade at the middle of each sample
    const std::vector<float>* shapeCurve = &sine; // the running fade's
    int length = 0;
    int position = 0;
};
