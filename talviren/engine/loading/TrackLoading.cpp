/*
 * Carries each deck-lane and pad load from the request to the published record, all on the message
 * thread. loadDeckLane and loadPad stamp the request, clear the old notice and hand the file to
 * the AudioFileLoader. The completion posts a notice and, when audio arrived, applyDeckLaneLoad or
 * applyPadLoad publishes it, saves its path in the state and, for decks, logs it. A full mix (lane
 * 0) is published inside one deck hand-over, with the Listener's calls placed around it. Every
 * record a publish replaces goes to RetiredAudio rather than being freed here.
 */
#include "engine/loading/TrackLoading.h"

#include "engine/handover/ThreadRules.h"
#include "engine/parameters/EngineParameters.h"
#include "engine/ports/EngineServices.h"
#include "engine/parameters/EngineState.h"
#include "engine/ports/EventLog.h"
#include "engine/pads/PadBank.h"
#include "engine/loading/RetiredAudio.h"

TrackLoading::TrackLoading (AudioFileLoader& fileLoader,
                            std::array<DeckPlayer, numDecks>& decksToLoad,
                            PadBank& padsToLoad,
                            RetiredAudio& retiredAudio,
                            EngineParameters& engineParameters,
                            EngineState& engineState,
                            EngineServices& engineServices,
                            const BlockRenderer::Status& renderStatus)
    : loader (fileLoader),
      decks (decksToLoad),
      pads (padsToLoad),
      retired (retiredAudio),
      parameters (engineParameters),
      state (engineState),
      services (engineServices),
      status (renderStatus)
{
}

void TrackLoading::loadDeckLane (int deck, int lane, const juce::File& file, Origin origin)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    if (deck < 0 || deck >= numDecks || lane < 0 || lane >= numLanes)
        return;

    // Pre-increment makes the first serial 1, so 0 keeps meaning "never asked". The request is
    // copied into the completion, so fullMixArriving can compare it with stem requests made later.
    const LaneRequest request { ++lastSerial, origin };
    laneRequests[(size_t) deck][(size_t) lane] = request;

    // The performer's next load takes the last one's notice away; stems
    // arriving by themselves leave it.
    if (origin != Origin::stems)
        notices.clearDeck (deck);

    // The completion may run after this object is gone; self.get() is then null and the result is
    // dropped.
    juce::WeakReference<TrackLoading> self (this);

    loader.loadIntoSlot (deckLaneSlot (deck, lane), file,
                         [self, deck, lane, request, name = file.getFileName()] (const AudioFileLoader::Result& result)
    {
        if (auto* loading = self.get(); loading != nullptr)
        {
            // Posted on every completion; noticeFor gives an empty string for a whole, successful
            // load.
            loading->notices.postDeck (deck, noticeFor (name, result), juce::Time::getMillisecondCounterHiRes());

            // A failed load leaves the lane's previous audio in place and saves no path.
            if (result.audio != nullptr)
                loading->applyDeckLaneLoad (deck, lane, result.audio, request);
        }
    });
}

void TrackLoading::loadPad (int pad, const juce::File& file)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    if (pad < 0 || pad >= numPads)
        return;

    notices.clearPad (pad);

    juce::WeakReference<TrackLoading> self (this);

    loader.loadIntoSlot (padSlot (pad), file, [self, pad, name = file.getFileName()] (const AudioFileLoader::Result& result)
    {
        if (auto* loading = self.get(); loading != nullptr)
        {
            loading->notices.postPad (pad, noticeFor (name, result), juce::Time::getMillisecondCounterHiRes());

            if (result.audio != nullptr)
                loading->applyPadLoad (pad, result.audio);
        }
    });
}

juce::String TrackLoading::noticeFor (const juce::String& fileName, const AudioFileLoader::Result& result)
{
    // A failure that carries no reason gives no notice.
    if (result.audio == nullptr)
        return result.whyNothing.isEmpty() ? juce::String() : LoadNotices::couldNotLoad (fileName, result.whyNothing);

    if (result.cutShort)
    {
        const auto rate = result.audio->sampleRate;
        // Both lengths are in seconds. At 44100 Hz, a buffer of 441000 samples against 1323000
        // declared frames gives 10 s of a 30 s file.
        return LoadNotices::cutShort (fileName, result.audio->buffer.getNumSamples() / rate, (double) result.framesDeclared / rate);
    }

    return {};
}

void TrackLoading::restoreFromState()
{
    // Origin::restore keeps the saved Source BPM and stops fullMixArriving from clearing the saved
    // stem lanes.
    state.forEachSavedFile ([this] (int deck, int lane, const juce::File& file) { loadDeckLane (deck, lane, file, Origin::restore); },
                            [this] (int pad, const juce::File& file) { loadPad (pad, file); });
}

void TrackLoading::publishDeckAudio (int deck, int lane, LoadedAudio::Ptr audio)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    if (deck < 0 || deck >= numDecks || lane < 0 || lane >= numLanes)
        return;

    // storeSlot hands back the record it replaced; RetiredAudio holds it until no other reference
    // is left, so the audio thread never frees it.
    retired.keep (decks[(size_t) deck].storeSlot (lane, std::move (audio)));
}

void TrackLoading::publishPadAudio (int pad, LoadedAudio::Ptr audio)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    if (pad < 0 || pad >= numPads)
        return;

    retired.keep (pads.publish (pad, std::move (audio)));
}

TrackLoading::LaneRequest TrackLoading::lastRequest (int deck, int lane) const
{
    if (deck < 0 || deck >= numDecks || lane < 0 || lane >= numLanes)
        return {};

    return laneRequests[(size_t) deck][(size_t) lane];
}

bool TrackLoading::clearDeckLane (int deck, int lane)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    if (deck < 0 || deck >= numDecks || lane < 0 || lane >= numLanes)
        return false;

    // Each step is its own statement, so cancelling, unpublishing and forgetting the path all run
    // even when an earlier step already found something.
    const auto hadLoad = loader.cancel (deckLaneSlot (deck, lane));
    const auto hadAudio = decks[(size_t) deck].loadSlot (lane) != nullptr;

    if (hadAudio)
        publishDeckAudio (deck, lane, nullptr);

    const auto hadPath = state.forgetPath (EngineState::deckStemPathProperty (deck, lane));
    return hadLoad || hadAudio || hadPath;
}

void TrackLoading::applyDeckLaneLoad (int deck, int lane, LoadedAudio::Ptr audio, const LaneRequest& request)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    // These are read before the record is moved into the slot, which leaves audio null.
    const auto path = audio->path;
    const auto name = audio->name;
    const auto bpm = audio->analysis.bpm;

    if (lane == 0)
    {
        // One hand-over: the lanes the new track drops, its stem gains, its
        // Source BPM, the track itself and its cue reach the audio thread
        // together, in one block; until then the old track plays on as it was.
        auto& target = decks[(size_t) deck];
        // The order matters. The listener's lane clears and gain changes come after beginHandOver,
        // and commitHandOver reads the stem gains and the BPM after they are set, so the audio
        // thread sees them all in one block.
        target.beginHandOver();

        if (listener != nullptr)
            listener->fullMixArriving (deck, request);

        publishDeckAudio (deck, lane, std::move (audio));
        target.cueHandOver();

        // A restored deck keeps the Source BPM its state saved.
        if (request.origin == Origin::user && bpm > 1.0f)
            parameters.setSourceBpm (deck, bpm);

        target.commitHandOver (parameters.stemGainsDb (deck), parameters.sourceBpm (deck));

        // The stems of the new full mix are asked for here.
        if (listener != nullptr)
            listener->fullMixLoaded (deck, path);
    }
    else
    {
        publishDeckAudio (deck, lane, std::move (audio));
    }

    // This is saved for lane 0 as well, after the listener has cleared the old stem paths.
    state.recordPath (EngineState::deckStemPathProperty (deck, lane), path);

    if (lane > 0 && listener != nullptr)
        listener->stemLaneLoaded (deck, lane, path);

    logEvent ("track_loaded", EngineParameters::deckName (deck), EngineParameters::laneIdentifier (lane), name, path,
              "Audio loaded into " + EngineParameters::laneLabel (lane));
}

void TrackLoading::applyPadLoad (int pad, LoadedAudio::Ptr audio)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    const auto path = audio->path;
    // The path is copied before the move empties audio.
    publishPadAudio (pad, std::move (audio));
    state.recordPath (EngineState::padPathProperty (pad), path);
}

void TrackLoading::logEvent (const juce::String& type, const juce::String& deck, const juce::String& parameter,
                             const juce::String& value, const juce::String& path, const juce::String& details)
{
    // Without an event log, nothing is written.
    if (auto* log = services.eventLog())
        log->logEvent (status.timelineSamples(), type, deck, parameter, value, path, details);
}
