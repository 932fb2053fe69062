#include "engine/deck/DeckPlayer.h"

#include "engine/deck/DeckSource.h"

#include "shared/AudioMath.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace
{
using kelvora::wrap;

/** Distance of two positions on a loop of length len. */
double circularDistance (double a, double b, double len) noexcept
{
    const auto d = std::abs (a - b);
    return std::min (d, len - d);
}

/** A set with a lane the deck can play: at least 2 samples, a channel and a usable rate. */
bool hasAudio (const DeckPlayer::LaneSet* set) noexcept
{
    return set != nullptr
           && std::any_of (set->lanes.begin(), set->lanes.end(), [] (const LoadedAudio::Ptr& lane)
                           {
                               return lane != nullptr && lane->buffer.getNumSamples() >= 2 && lane->buffer.getNumChannels() >= 1
                                      && lane->sampleRate > 0.0 && std::isfinite (lane->sampleRate);
                           });
}

/** The lanes of no set at all. */
const DeckPlayer::Lanes noLanes {};

/** Lane gains that start a new track at its own gains, without a ramp. */
constexpr std::array<float, DeckPlayer::numLanes> noRamp { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
} // namespace

/** What a block renders from. */
struct DeckPlayer::Sources
{
    const LaneSet* set;      // the block's published set
    DeckSource& current;     // its lanes
    DeckSource* heard;       // the lanes the listener still hears, while they differ

    /** What the path the listener hears reads. */
    DeckSource& playing() noexcept { return heard != nullptr ? *heard : current; }
};

//==============================================================================
DeckPlayer::DeckPlayer()
{
    // A deck that is never prepared still renders (granular key lock or
    // resampling) in blocks of the default size.
    const auto fade = (int) std::lround (crossfadeSeconds * sampleRate);
    pathOut.setSize (2, maxBlock);
    crossfade.prepare (fade);
    fadeOutTail.setSize (2, std::max (fade, 1));
    direct.prepare (sampleRate, fade);
    playState.prepare (fade, 0.0);
}

DeckPlayer::~DeckPlayer() = default;

void DeckPlayer::prepare (double newSampleRate, int blockSize, int numChannels)
{
    prepareUnwarmed (newSampleRate, blockSize, numChannels);

    for (int i = 0; i < numStretchers; ++i)
        warmStretcher (i);
}

void DeckPlayer::warmStretcher (int index)
{
    if (index >= 0 && index < numStretchers)
        stretchers[(size_t) index].warmUp();
}

void DeckPlayer::prepareUnwarmed (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = kelvora::usableSampleRate (newSampleRate);
    channels = std::max (numChannels, 1);
    maxBlock = std::max (blockSize, 1);

    const auto fade = (int) std::lround (crossfadeSeconds * sampleRate);
    outputStage.prepare (sampleRate);
    pathOut.setSize (2, maxBlock);
    crossfade.prepare (fade);
    fadeOutTail.setSize (2, std::max (fade, 1));
    direct.prepare (sampleRate, fade);

    for (auto& stretcher : stretchers)
        stretcher.build (sampleRate, channels, maxBlock);

    // The new stretchers hold nothing yet: the deck stops where the listener
    // is and, with Play on, fades in from there at its next block.
    const auto standing = playState.getState() == DeckPlayState::State::fadingOut || ! playState.sounds()
                              ? playState.stopPoint()
                              : lastPosition.load (std::memory_order_relaxed);
    playState.prepare (fade, standing);
    standAtStopPoint (true);
    keyLockSettleSamples = 0;

    // The audio callback is stopped: this thread reads the lanes in its place.
    const auto reader = lanes.read();
    takeBlockEvents (reader.get(), false);
    lastPosition.store (playState.stopPoint(), std::memory_order_relaxed);
}

void DeckPlayer::servicePendingCue() noexcept
{
    if (playState.takeCueRequest())
        lastPosition.store (0.0, std::memory_order_relaxed);
}

void DeckPlayer::takeBlockEvents (const LaneSet* set, bool play) noexcept
{
    const auto* held = lanes.getHeld();
    const auto cue = playState.takeCue (set != nullptr ? std::optional<juce::uint64> (set->cues) : std::nullopt);
    const DeckPlayState::BlockEvents events { play && hasAudio (set), cue, set != held };
    const auto actions = playState.blockStarts (events, lastPosition.load (std::memory_order_relaxed));

    if (actions.dropStandby)
        stretchers[(size_t) (1 - active)].invalidate();

    if (actions.moveToStopPoint)
    {
        standAtStopPoint (true);
        lastPosition.store (playState.stopPoint(), std::memory_order_relaxed);
    }

    if (actions.takeLanes)
        takeLanes (set);
}

void DeckPlayer::takeLanes (const LaneSet* set) noexcept
{
    if (set == lanes.getHeld())
        return;

    lanes.hold (set);
}

void DeckPlayer::standAtStopPoint (bool afresh) noexcept
{
    crossfade.cancel();

    // Paths that stand at the stop point resume from it as they are.
    if (! afresh)
        return;

    direct.setSourcePosition (playState.stopPoint());
    lastPath = Path::none;
    keyLockSettleSamples = 0;

    for (auto& stretcher : stretchers)
        stretcher.invalidate();
}

double DeckPlayer::sourcePosition() const noexcept
{
    return direct.getSourcePosition();
}

double DeckPlayer::reportedPosition (double len, int n) const noexcept
{
    // While the standby primes, the position is the one the deck is about
    // to jump to, moved back by the blocks still to go: where the listener
    // is on the new timeline (the start, for a cue).
    if (playState.isStandbyPriming())
    {
        const auto& handover = playState.handover();
        return handover.toStart ? 0.0 : wrap (handover.start - handover.blocksLeft * n * handover.advance, len);
    }

    return wrap (sourcePosition(), len);
}

//==============================================================================
void DeckPlayer::renderBlock (const WarpEngine::Plan& plan, const LaneSet* set, const Controls& controls, bool play,
                              juce::AudioBuffer<float>& output, int numSamples)
{
    const auto n = juce::jlimit (0, output.getNumSamples(), numSamples);
    const auto* heldBefore = lanes.getHeld();

    // Gains of the lanes the listener hears, frozen the moment they are
    // replaced: they fade out as they were.
    if (set != heldBefore && lastSetSeen == heldBefore)
        heardLaneGains = laneGains;

    lastSetSeen = set;
    takeBlockEvents (set, play);

    if (! playState.sounds())
    {
        lastPosition.store (playState.stopPoint(), std::memory_order_relaxed);
        return;
    }

    const auto fadingOut = playState.isFadingOut();
    const auto wanted = fadingOut ? lastPath : choosePath (plan, n);
    const auto ratio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);

    // Lane gains ramp over the samples read for this block: the output's on
    // paths B and C, the stretcher's input on path A. A new track starts at
    // its own gains.
    const auto newTrack = playState.jumpOwed() && playState.owedJump().toStart && set != lanes.getHeld();
    DeckSource source (set != nullptr ? set->lanes : noLanes, controls.laneGainDb, newTrack ? noRamp : laneGains,
                       wanted == Path::stretcher ? (int) std::ceil (n * ratio) : n);
    source.limitLoop (plan.playback.loopLength);

    const auto* heldSet = lanes.getHeld();
    std::optional<DeckSource> heardSource;

    if (heldSet != set)
        heardSource.emplace (heldSet != nullptr ? heldSet->lanes : noLanes, heardLaneGains);

    Sources sources { set, source, heardSource ? &*heardSource : nullptr };

    if (fadingOut)
    {
        fadeOut (sources, plan, controls, output, n);
        return;
    }

    if (n < 1)
    {
        lastPosition.store (reportedPosition (source.getLoopLength(), n), std::memory_order_relaxed);
        return;
    }

    rampControls (controls, n);

    if (hasStretcher())
        for (auto& stretcher : stretchers)
            stretcher.setRatios (ratio, (double) plan.pitchScale);

    const auto path = startBlock (wanted, sources, plan, n);
    auto& playingSource = sources.playing();
    auto* left = pathOut.getWritePointer (0);
    auto* right = pathOut.getWritePointer (1);

    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const auto count = std::min (maxBlock, n - offset);

        if (path == Path::stretcher && offset > 0)
        {
            // The stretcher renders at most the announced block size.
            juce::FloatVectorOperations::clear (left, count);
            juce::FloatVectorOperations::clear (right, count);
        }
        else
        {
            renderPath (path, playingSource, plan, left, right, count);
        }

        finish (left, right, count, output, offset);
    }

    source.storeGains (laneGains);

    // Inputs are bounded, so this only ever fires on a fault; the deck
    // carries on from clean states instead of staying silent.
    outputStage.recoverIfNonFinite();

    if (path == Path::stretcher)
        direct.setSourcePosition (stretchers[(size_t) active].getAudiblePosition (playingSource));

    auto resumable = false;
    playState.blockEnds (resumable);
    lastPosition.store (reportedPosition (source.getLoopLength(), n), std::memory_order_relaxed);
}

void DeckPlayer::fadeOut (Sources& sources, const WarpEngine::Plan& plan, const Controls& controls,
                          juce::AudioBuffer<float>& output, int n)
{
    // Play went off: the next few milliseconds of what the deck played,
    // rendered ahead without moving it, fade out; the deck stands still.
    auto* tailLeft = fadeOutTail.getWritePointer (0);
    auto* tailRight = fadeOutTail.getWritePointer (1);
    const auto tailLength = fadeOutTail.getNumSamples();

    if (playState.takeFadeOutTail())
    {
        fadeOutPlayed = 0;

        if (lastPath != Path::none && playState.wasHeard() && sources.playing().getLength() > 1.0)
        {
            const auto saved = direct.save();
            renderTail (lastPath, sources.playing(), plan, tailLeft, tailRight, tailLength);
            direct.restore (saved);
        }
        else
        {
            fadeOutTail.clear();
        }
    }

    if (n > 0)
    {
        rampControls (controls, n);
        auto* left = pathOut.getWritePointer (0);
        auto* right = pathOut.getWritePointer (1);

        for (int offset = 0; offset < n; offset += maxBlock)
        {
            const auto count = std::min (maxBlock, n - offset);
            const auto fromTail = juce::jlimit (0, count, tailLength - fadeOutPlayed);
            juce::FloatVectorOperations::copy (left, tailLeft + fadeOutPlayed, fromTail);
            juce::FloatVectorOperations::copy (right, tailRight + fadeOutPlayed, fromTail);
            juce::FloatVectorOperations::clear (left + fromTail, count - fromTail);
            juce::FloatVectorOperations::clear (right + fromTail, count - fromTail);
            fadeOutPlayed += fromTail;
            finish (left, right, count, output, offset);
        }
    }

    if (auto resumable = false; playState.blockEnds (resumable))
    {
        // Faded out: it stands where Play left it.
        standAtStopPoint (! resumable);
        takeLanes (sources.set);
    }

    lastPosition.store (playState.stopPoint(), std::memory_order_relaxed);
}

DeckPlayer::Path DeckPlayer::choosePath (const WarpEngine::Plan& plan, int n) noexcept
{
    const auto keyLockPath = hasStretcher() ? Path::stretcher : Path::granular;

    if (! plan.keyLock)
        return Path::resample;

    if (lastPath != keyLockPath)
    {
        keyLockSettleSamples = 0;
        return plan.useKeyLock ? keyLockPath : Path::resample;
    }

    // Once key-locked, the deck leaves only after the plan has asked for
    // (almost) no change for a while: a synced deck nudged around the master
    // tempo would otherwise flip paths every few blocks.
    const auto change = std::max (std::abs ((double) plan.timeRatio - 1.0), std::abs ((double) plan.semitones));
    keyLockSettleSamples = change > keyLockLeaveChange ? 0 : keyLockSettleSamples + n;

    return keyLockSettleSamples < keyLockLeaveSeconds * sampleRate ? keyLockPath : Path::resample;
}

void DeckPlayer::rampControls (const Controls& controls, int n) noexcept
{
    outputStage.rampControls (controls.lowDb, controls.midDb, controls.highDb, controls.filter, controls.gain, n);
}

//==============================================================================
DeckPlayer::Path DeckPlayer::startBlock (Path path, Sources& sources, const WarpEngine::Plan& plan, int n)
{
    // Fading out, the deck plays on from what it plays; nothing jumps.
    if (playState.getState() == DeckPlayState::State::fadingOut)
        return lastPath;

    const auto loop = sources.current.getLoopLength();
    const auto from = wrap (sourcePosition(), loop);
    std::optional<double> jump;
    auto toStart = false;

    if (playState.jumpOwed())
    {
        jump = wrap (playState.owedJump().target, loop);
        toStart = playState.owedJump().toStart;
    }
    else if (plan.playback.syncActive && plan.playback.hasTarget && ! playState.isStandbyPriming())
    {
        // Re-seat only on a real jump, measured from what is heard.
        const auto target = wrap (plan.playback.targetPosition, loop);

        if (circularDistance (target, from, loop) > reseatThresholdSeconds * sources.current.getReferenceRate())
        {
            jump = target;
            playState.needJump (target);
        }
    }

    if (playState.isStandbyPriming())
    {
        if (path == Path::stretcher)
        {
            if (jump)
                beginHandover (sources.current, plan, n, *jump, toStart);

            return progressHandover (sources, plan);
        }

        // Key lock went off before the standby took over.
        stretchers[(size_t) (1 - active)].invalidate();
        playState.handoverEnded();
    }

    return jumpOrSwitch (path, sources, plan, n, jump);
}

DeckPlayer::Path DeckPlayer::jumpOrSwitch (Path path, Sources& sources, const WarpEngine::Plan& plan, int n,
                                           std::optional<double> jump)
{
    // A tail is captured only from a sound that was heard in the last block.
    const auto heard = lastPath != Path::none && playState.wasHeard();
    const auto from = wrap (sourcePosition(), sources.current.getLoopLength());
    const auto toStart = playState.jumpOwed() && playState.owedJump().toStart;

    const auto arrived = [&]
    {
        takeLanes (sources.set);
        sources.heard = nullptr;

        if (playState.jumpOwed())
            playState.jumpDone();
    };

    if (path == Path::stretcher && (path != lastPath || jump || stretchers[(size_t) active].needsPriming()))
    {
        if (heard && (path != lastPath || jump))
        {
            beginHandover (sources.current, plan, n, jump.value_or (from), toStart);
            return progressHandover (sources, plan);
        }

        // Nothing to play on meanwhile: the stretcher primes in this block.
        stretchers[(size_t) active].beginPriming (sources.current, jump.value_or (from));
        lastPath = path;
        keyLockSettleSamples = 0;
        arrived();
        return path;
    }

    if (path != lastPath || jump)
    {
        if (heard)
            captureTail (lastPath, sources.playing(), plan);

        if (lastPath == Path::stretcher)
            stretchers[(size_t) active].invalidate();

        enterDirect (path, plan, jump.value_or (from));
        arrived();
        return path;
    }

    if (sources.heard != nullptr)
    {
        // New lanes at the same position: on a direct path the old lanes'
        // next milliseconds fade out under the new ones, in straight lines,
        // for the lanes the two share are one sound; a stretcher's own
        // window smooths the change of its input.
        if (path != Path::stretcher && heard)
        {
            const auto saved = direct.save();
            captureTail (lastPath, *sources.heard, plan, DeckCrossfade::Shape::equalGain);
            direct.restore (saved);
        }

        arrived();
    }

    return path;
}

void DeckPlayer::beginHandover (DeckSource& source, const WarpEngine::Plan& plan, int n, double from, bool toStart)
{
    auto& standby = stretchers[(size_t) (1 - active)];
    const auto step = source.getReferenceRate() / sampleRate;

    // The standby takes over within the stretcher's start delay, primed a
    // share per block; a cue starts the track from its beginning then, any
    // other jump lands where the deck will be by then.
    DeckPlayState::Handover handover;
    handover.blocks = handover.blocksLeft = standby.getStartDelay() / std::max (n, 1);
    handover.toStart = toStart;
    handover.advance = lastPath == Path::resample ? step * (double) juce::jlimit (0.125f, 8.0f, plan.resampleRate)
                                                  : step * (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);
    handover.start = toStart ? 0.0 : wrap (from + handover.blocks * n * handover.advance, source.getLoopLength());
    standby.beginPriming (source, handover.start);
    playState.beginHandover (handover);
}

DeckPlayer::Path DeckPlayer::progressHandover (Sources& sources, const WarpEngine::Plan& plan)
{
    auto& standby = stretchers[(size_t) (1 - active)];

    if (! playState.handoverStep())
    {
        // The old sound plays on meanwhile, from the lanes it came from.
        const auto& handover = playState.handover();
        const auto done = handover.blocks - handover.blocksLeft;
        standby.primeUpTo (sources.current, standby.getPrimingOutput() * done / (handover.blocks + 1), false);
        return lastPath;
    }

    // Takes over now; what is still missing of its priming comes with this
    // block's pull. The old output's next few milliseconds fade under it.
    if (lastPath != Path::none && playState.wasHeard())
        captureTail (lastPath, sources.playing(), plan);

    if (lastPath == Path::stretcher)
        stretchers[(size_t) active].invalidate();

    active = 1 - active;
    lastPath = Path::stretcher;
    keyLockSettleSamples = 0;
    playState.handoverEnded();
    takeLanes (sources.set);
    sources.heard = nullptr;
    return Path::stretcher;
}

void DeckPlayer::renderTail (Path oldPath, DeckSource& source, const WarpEngine::Plan& plan, float* left, float* right,
                             int length)
{
    if (oldPath == Path::stretcher)
    {
        // What the stretcher has ready beyond what it delivered.
        stretchers[(size_t) active].peekAhead (left, right, length);
    }
    else if (oldPath == Path::none)
    {
        juce::FloatVectorOperations::clear (left, length);
        juce::FloatVectorOperations::clear (right, length);
    }
    else
    {
        direct.render (oldPath == Path::granular, source, plan, left, right, length);
    }
}

void DeckPlayer::captureTail (Path oldPath, DeckSource& source, const WarpEngine::Plan& plan, DeckCrossfade::Shape shape)
{
    renderTail (oldPath, source, plan, crossfade.getScratch (0), crossfade.getScratch (1), crossfade.getLength());
    crossfade.begin (shape);
}

void DeckPlayer::enterDirect (Path path, const WarpEngine::Plan& plan, double start) noexcept
{
    lastPath = path;
    keyLockSettleSamples = 0;
    direct.moveTo (start, path == Path::granular, plan);
}

//==============================================================================
void DeckPlayer::renderPath (Path path, DeckSource& source, const WarpEngine::Plan& plan, float* left, float* right,
                             int count) noexcept
{
    if (path == Path::stretcher)
    {
        stretchers[(size_t) active].pull (source, left, right, count);
    }
    else if (path == Path::none)
    {
        juce::FloatVectorOperations::clear (left, count);
        juce::FloatVectorOperations::clear (right, count);
    }
    else
    {
        direct.render (path == Path::granular, source, plan, left, right, count);
    }
}

void DeckPlayer::finish (const float* left, const float* right, int count, juce::AudioBuffer<float>& output, int offset) noexcept
{
    // The play level fades the deck in and out when Play goes on or off.
    outputStage.add (left, right, count, crossfade, [this] { return playState.nextLevel(); }, output, offset);
}
