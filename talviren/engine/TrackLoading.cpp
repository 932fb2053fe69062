/*
 * Loads audio files into deck lanes and pads and applies each finished load. loadDeckLane and
 * loadPad check their indices, then pass the loader a slot number and a completion that holds only
 * a weak reference to this object. On completion, applyDeckLaneLoad or applyPadLoad publish the
 * record and save its path in the state. A full-mix load also asks the stem source for stems.
 * applyStems logs the answer and feeds each ready stem back through loadDeckLane, so stems take
 * the same load path as files.
 */
#include "TrackLoading.h"

#include "EngineParameters.h"
#include "EngineServices.h"
#include "EngineState.h"
#include "EventLog.h"
#include "PadBank.h"
#include "RetiredAudio.h"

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
    if (deck < 0 || deck >= numDecks || lane < 0 || lane >= numLanes)
        return;

    // The completion may run after this object is destroyed; the weak reference then reads null
    // and the load is dropped. A null record, from a failed load, is also ignored.
    juce::WeakReference<TrackLoading> self (this);

    loader.loadIntoSlot (deckLaneSlot (deck, lane), file, [self, deck, lane, origin] (DeckPlayer::AudioPtr audio)
    {
        if (auto* loading = self.get(); loading != nullptr && audio != nullptr)
            loading->applyDeckLaneLoad (deck, lane, std::move (audio), origin);
    });
}

void TrackLoading::loadPad (int pad, const juce::File& file)
{
    if (pad < 0 || pad >= numPads)
        return;

    juce::WeakReference<TrackLoading> self (this);

    loader.loadIntoSlot (padSlot (pad), file, [self, pad] (DeckPlayer::AudioPtr audio)
    {
        if (auto* loading = self.get(); loading != nullptr && audio != nullptr)
            loading->applyPadLoad (pad, std::move (audio));
    });
}

void TrackLoading::restoreFromState()
{
    // Saved deck files load with Origin::restore so the tempo saved with the state is kept.
    state.forEachSavedFile ([this] (int deck, int lane, const juce::File& file) { loadDeckLane (deck, lane, file, Origin::restore); },
                            [this] (int pad, const juce::File& file) { loadPad (pad, file); });
}

void TrackLoading::publishDeckAudio (int deck, int lane, DeckPlayer::AudioPtr audio)
{
    if (deck < 0 || deck >= numDecks || lane < 0 || lane >= numLanes)
        return;

    // The record that storeSlot returns goes to retired rather than being released here.
    retired.keep (decks[(size_t) deck].storeSlot (lane, std::move (audio)));
}

void TrackLoading::publishPadAudio (int pad, DeckPlayer::AudioPtr audio)
{
    if (pad < 0 || pad >= numPads)
        return;

    retired.keep (pads.publish (pad, std::move (audio)));
}

void TrackLoading::applyDeckLaneLoad (int deck, int lane, DeckPlayer::AudioPtr audio, Origin origin)
{
    // These values are copied first because audio cannot be read once it is moved into the lane
    // below.
    const auto path = audio->path;
    const auto name = audio->name;
    const auto bpm = audio->analysis.bpm;

    // The audio thread sees the new record no later than the cue below.
    publishDeckAudio (deck, lane, std::move (audio));

    // Only the full mix (lane 0) cues to its start, sets the tempo and asks for stems.
    if (lane == 0)
    {
        decks[(size_t) deck].seekStart();

        // A restored deck keeps the Source BPM its state saved.
        if (origin == Origin::user && bpm > 1.0f)
            parameters.setPlainValueNotifyingHost ("deck" + EngineParameters::deckLetter (deck) + "Bpm",
                                                   juce::jlimit (40.0f, 240.0f, bpm));

        // requestStems does nothing without a stem source or for a relative path.
        requestStems (deck, path, StemRequest::afterLoad);
    }

    state.recordPath (EngineState::deckStemPathProperty (deck, lane), path);

    logEvent ("track_loaded", EngineParameters::deckName (deck), EngineParameters::laneIdentifier (lane), name, path,
              "Audio loaded into " + EngineParameters::laneLabel (lane));
}

void TrackLoading::applyPadLoad (int pad, DeckPlayer::AudioPtr audio)
{
    const auto path = audio->path;
    publishPadAudio (pad, std::move (audio));
    state.recordPath (EngineState::padPathProperty (pad), path);
}

void TrackLoading::requestDeckAiStems (int deck)
{
    if (deck < 0 || deck >= numDecks)
        return;

    // The split works from lane 0's full mix; with no record there, or an empty path, nothing is
    // requested.
    if (const auto full = decks[(size_t) deck].loadSlot (0); full != nullptr && full->path.isNotEmpty())
        requestStems (deck, full->path, StemRequest::aiSplit);
}

void TrackLoading::requestStems (int deck, const juce::String& path, StemRequest request)
{
    auto* source = services.stemSource();

    if (source == nullptr || ! juce::File::isAbsolutePath (path))
        return;

    juce::WeakReference<TrackLoading> self (this);

    source->requestStems (juce::File (path), [self, deck, request] (const StemSource::Stems& stems)
    {
        if (auto* loading = self.get())
            loading->applyStems (deck, stems, request);
    });
}

void TrackLoading::applyStems (int deck, const StemSource::Stems& stems, StemRequest request)
{
    const auto afterLoad = request == StemRequest::afterLoad;
    // A partial result reads "pending" after a load but "failed_or_pending" for an AI split.
    const auto value = stems.allCoreStemsReady ? juce::String ("ready") : juce::String (afterLoad ? "pending" : "failed_or_pending");

    logEvent (afterLoad ? "stem_cache" : "ai_stem_split", EngineParameters::deckName (deck),
              afterLoad ? "offline_cache" : "premium_offline_cache", value,
              stems.cacheFolder.getFullPathName(), stems.message);

    // Lane 0 is the full mix and is skipped. Origin::user is harmless here because only lane 0
    // loads set the tempo.
    for (int lane = 1; lane < numLanes; ++lane)
        if (const auto& entry = stems.lanes[(size_t) lane]; entry.ready)
            loadDeckLane (deck, lane, entry.file, Origin::user);

    // The premium mix is set only when every core stem is ready, so a partial set keeps the
    // current gains.
    if (stems.allCoreStemsReady)
        applyPremiumStemMix (deck);
}

void TrackLoading::applyPremiumStemMix (int deck)
{
    if (deck < 0 || deck >= numDecks)
        return;

    // Builds names such as "deck" + letter + "Stem" + lane identifier + "Gain" and mutes the full
    // mix so the stems replace it.
    for (int lane = 0; lane < numLanes; ++lane)
        parameters.setPlainValueNotifyingHost ("deck" + EngineParameters::deckLetter (deck) + "Stem"
                                                   + EngineParameters::laneIdentifier (lane) + "Gain",
                                               lane == 0 ? -60.0f : 0.0f);
}

void TrackLoading::logEvent (const juce::String& type, const juce::String& deck, const juce::String& parameter,
                             const juce::String& value, const juce::String& path, const juce::String& details)
{
    // Without an event log nothing is recorded. Events are stamped with the renderer's timeline
    // position in samples.
    if (auto* log = services.eventLog())
        log->logEvent (status.timelineSamples(), type, deck, parameter, value, path, details);
}
