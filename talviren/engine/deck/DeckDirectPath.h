#pragma once

#include "engine/deck/LoopSplice.h"
#include "engine/stretch/WarpEngine.h"

class DeckSource;

/** A deck's two render paths without a stretcher, sharing one play
    position: plain resampling at the plan's resampling rate (path C), and
    the granular key lock of a deck that has no stretcher (path B), which
    counts its position in stretched samples.

    The position wraps at the source's loop length; where that loop cuts the
    track short, the audio past the loop point fades out under the loop's
    start (LoopSplice). prepare() runs while the audio callback is stopped;
    the rest runs on the audio thread and allocates nothing. */
class DeckDirectPath
{
public:
    /** @param deviceRate    output rate in Hz (usable)
        @param spliceLength  samples a loop splice fades over */
    void prepare (double deviceRate, int spliceLength) noexcept;

    /** Where the listener is in the source, in reference-rate samples. */
    double getSourcePosition() const noexcept { return stretched ? position * granularRatio : position; }

    /** Moves to source position @p start (reference-rate samples) for
        @p granular (path B) or resampling (path C) at the plan's ratio. */
    void moveTo (double start, bool granular, const WarpEngine::Plan& plan) noexcept;

    /** Sets the source position another path reached (reference-rate samples). */
    void setSourcePosition (double sourcePosition) noexcept
    {
        position = sourcePosition;
        stretched = false;
        splice = {};
    }

    /** Renders @p count raw sample pairs of the path from the position on
        and advances it (path B when @p granular, else path C). */
    void render (bool granular, DeckSource& source, const WarpEngine::Plan& plan, float* left, float* right, int count) noexcept;

    /** What render() changes, to render ahead and come back. */
    struct Saved
    {
        double position;
        double granularRatio;
        bool stretched;
        LoopSplice splice;
    };

    Saved save() const noexcept { return { position, granularRatio, stretched, splice }; }
    void restore (const Saved& saved) noexcept
    {
        position = saved.position;
        granularRatio = saved.granularRatio;
        stretched = saved.stretched;
        splice = saved.splice;
    }

private:
    void pairAt (bool granular, DeckSource& source, double p, double ratio, double pitch, double grain,
                 float& left, float& right) const noexcept;

    double sampleRate = 44100.0;
    double position = 0.0;      // reference-rate samples, or stretched samples on path B
    double granularRatio = 1.0; // tempo ratio of the last path-B block
    bool stretched = false;     // position counts stretched samples
    LoopSplice splice;
    int spliceLength = 1;
};
