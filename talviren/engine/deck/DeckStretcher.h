#pragma once

#include "engine/deck/LoopSplice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

class DeckSource;

/** One Rubber Band stretcher of a deck with the read head that feeds it:
    the deck's key-lock path (A).

    A stretcher starts afresh by priming: it is reset, fed the audio just
    before its start position as its preferred start pad, and the output it
    owes for that pad (its start delay) is thrown away, so the first sample
    it delivers is the start position. Priming can run in one go or spread
    over several blocks while another stretcher plays.

    Before the track's beginning there is no audio. Silence there makes the
    stretcher's analysis windows around the start half empty, and a track
    that sounds from its first sample comes out of a fresh stretcher up to
    8 dB low for its first thousand or so samples (most for steady tones;
    noise and onsets after silence hardly change). So a pad that reaches
    before the beginning reads a lead-in instead: the audio before the
    place later in the track that best continues into the track's start (a
    whole number of the tone's periods on, say), a quarter longer than the
    preferred pad, for a fresh stretcher's analysis reaches a little
    further back than that pad. The stretcher then sees sound continue
    through the start and delivers it at its steady level. A start that is
    silent, or that nothing nearby resembles, keeps the silence before it.

    The stretcher keeps a few milliseconds of its output ready beyond what
    it has delivered (its lookahead, one fade long): the deck can fade out
    what would come next, for a stop or a jump, without moving the
    stretcher on, so a stopped deck resumes exactly where it stopped.

    prepare() allocates and runs while the audio callback is stopped;
    everything else runs on the audio thread and allocates nothing. */
class DeckStretcher
{
public:
    DeckStretcher();
    ~DeckStretcher();

    /** Makes the stretcher (real-time, finer engine, high-consistency
        pitch, channels together) and its work buffers, and warms it up:
        build() and then warmUp().
        @param deviceRate   output rate in Hz (usable)
        @param numChannels  output channels (at least 1)
        @param blockSize    announced block size (at least 1): the most one pull() delivers
    */
    void prepare (double deviceRate, int numChannels, int blockSize);

    /** The first half of prepare(): makes the stretcher and its work
        buffers, as they are before any audio ran through it. Making a
        stretcher may touch what Rubber Band keeps for all its instances
        (its choice of FFT), so stretchers are built on one thread. */
    void build (double deviceRate, int numChannels, int blockSize);

    /** The second half of prepare(): runs audio through the stretcher built
        by build(), so that it allocates its working memory here rather than
        on the audio thread, and leaves it as built. Touches this stretcher
        only, so stretchers can warm up on several threads at once. */
    void warmUp();

    /** Whether prepare() has made a stretcher. */
    bool isPrepared() const noexcept { return stretcher != nullptr; }

    /** Whether the stretcher must be primed before it can play. */
    bool needsPriming() const noexcept { return primingOwed; }

    /** Marks what the stretcher holds as stale: it is primed before it plays again. */
    void invalidate() noexcept { primingOwed = true; }

    /** Sets the tempo ratio (source speed, the stretcher's time ratio is its
        inverse, within 0.25..4) and pitch scale (0.25..4, on the grid of
        TimePitchEngine::quantisePitchScale so that no change allocates);
        each is passed on only when it moved by more than 0.0001. */
    void setRatios (double tempoRatio, double pitchScale) noexcept;

    /** Resets the stretcher and starts priming it for @p start (reference-rate
        samples). Set the ratios first: the pad and delay depend on them. */
    void beginPriming (const DeckSource& source, double start) noexcept;

    /** Output samples a priming throws away at the present ratios: the
        stretcher's delay from input to output. */
    int getStartDelay() const noexcept;

    /** Output a priming produces before the stretcher can play a block:
        its start delay (thrown away), one block and the lookahead. */
    int getPrimingOutput() const noexcept { return primingDelay + maxBlock + aheadLength; }

    /** Feeds a priming until it has produced @p target output samples in
        all, the thrown-away start delay included (at most 8 passes). The
        stretcher buffers a window of input before it produces anything;
        the work is in producing. */
    void primeUpTo (DeckSource& source, int target, bool advanceGains) noexcept;

    /** Delivers @p count (at most the block size) samples into @p left and
        @p right, feeding as needed (at most 8 passes); what it cannot
        deliver is silent. A stretcher whose output is not a number is
        silenced and owes a priming.
        @returns the samples delivered */
    int pull (DeckSource& source, float* left, float* right, int count) noexcept;

    /** Copies the lookahead (the next output pairs pull() will deliver)
        into @p left and @p right, @p count pairs at most, without moving
        the stretcher on; pairs beyond it are silent. */
    void peekAhead (float* left, float* right, int count) const noexcept;

    /** The source position heard at the next output sample: the read head
        minus the input still inside the stretcher and its lookahead. */
    double getAudiblePosition (const DeckSource& source) const noexcept;

private:
    /** Reference-rate samples compared between the track's start and a
        candidate lead-in, and the span of candidates searched (the lowest
        period a lead-in follows exactly is this long). */
    static constexpr int leadInWindow = 1024;
    static constexpr int leadInSearch = 1024;

    /** Least normalised correlation between the track's start and the
        audio after a lead-in for the lead-in to be used. */
    static constexpr float leadInMatch = 0.5f;

    /** Where the audio before the track's start is read for a pad of
        @p padLength reference-rate samples: the offset added to a position
        before the start, or 0 for silence there (a start that is silent,
        that nothing nearby resembles, or a track too short to search). */
    double findLeadIn (const DeckSource& source, double padLength) noexcept;

    void feedPass (DeckSource& source, int m, bool advanceGains) noexcept;
    int feedSizeFor (int wantedOutput, int available) const noexcept;
    void dropStartDelay() noexcept;
    double stepFor (const DeckSource& source) const noexcept;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    juce::AudioBuffer<float> stretchIn;
    juce::AudioBuffer<float> stretchOut;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
    double sampleRate = 44100.0;
    int channels = 2;
    int maxBlock = 512;
    double readPos = 0.0;       // next input position, reference-rate samples (below 0 within a pre-roll)
    double pendingInput = 0.0;  // input fed but not yet heard; the pre-roll counts below 0
    double lastTimeRatio = -1.0;
    double lastPitchScale = -1.0;
    int startDelayLeft = 0;     // output still to throw away after priming
    int primingDelay = 0;       // the start delay the last priming began with
    bool primingOwed = true;
    LoopSplice splice;          // the feed crossing a loop point that cuts the track short
    int spliceLength = 1;       // input samples the splice fades over
    juce::AudioBuffer<float> ahead; // retrieved output pairs not yet delivered (left, right)
    int aheadCount = 0;
    int aheadLength = 1;        // output pairs kept ahead once primed
    double leadIn = 0.0;        // the priming's lead-in offset; 0 = silence before the track's start
    std::vector<float> leadStart;      // the track's start, mono (leadInWindow)
    std::vector<float> leadCandidates; // the audio the lead-in is sought in, mono (leadInSearch + leadInWindow)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckStretcher)
};
