// The pitch classes the key and the tempo's note-change check read: the
// same frames, in time and in what they hold, from a file at any rate.

#include "engine/analysis/PitchClassFrames.h"

#include "talviren/signals/MusicSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** Each frame's pitch classes (from E3 up and the bass together). */
std::vector<PitchClassFrames::Chroma> chromaOf (const PitchClassFrames::Frames& frames)
{
    std::vector<PitchClassFrames::Chroma> out (frames.notes.size());

    for (size_t f = 0; f < out.size(); ++f)
        for (size_t c = 0; c < 12; ++c)
            out[f][c] = frames.notes[f][c] + frames.bass[f][c];

    return out;
}

double similarity (const PitchClassFrames::Chroma& a, const PitchClassFrames::Chroma& b)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;

    for (size_t c = 0; c < 12; ++c)
    {
        ab += (double) a[c] * b[c];
        aa += (double) a[c] * a[c];
        bb += (double) b[c] * b[c];
    }

    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}
} // namespace

TEST (PitchClassFrames, AreTheSameFramesAtEveryRate)
{
    // Chords changing every 1.5 s over their bass notes; frames of the
    // same length in samples would last 9 % less at 48 kHz than at 44.1 kHz
    // and fall elsewhere against the chord changes.
    const std::vector<MusicSignals::Chord> chords { { 45, 57, 60, 64 }, { 50, 57, 62, 65 }, { 52, 56, 59, 64 }, { 43, 55, 59, 62 } };
    constexpr double seconds = 12.0;
    AnalysisStop neverStop (nullptr);

    const auto measureAt = [&] (double rate)
    {
        const auto audio = MusicSignals::progression (chords, 1.5, rate, seconds);
        return PitchClassFrames::measure (audio, rate, 0, audio.getNumSamples(), neverStop);
    };

    const auto reference = measureAt (44100.0);
    const auto expected = chromaOf (reference);
    ASSERT_GT (expected.size(), 40u);

    for (const auto rate : { 22050.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        const auto frames = measureAt (rate);
        const auto measured = chromaOf (frames);

        EXPECT_NEAR (frames.hopSeconds, reference.hopSeconds, 1.0e-9);
        ASSERT_EQ (measured.size(), expected.size());

        // The frames agree to a few parts in ten million at every rate. A
        // level tilt across the notes, as a filter droop left uncorrected at
        // 48 and 96 kHz gives, moves them by 5 parts in ten thousand: this
        // bound catches it, where one of 0.98 would not.
        for (size_t f = 0; f < measured.size(); ++f)
            EXPECT_GT (similarity (measured[f], expected[f]), 0.9999) << "frame " << f;
    }
}
