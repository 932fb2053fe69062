#include "engine/loading/StemRequests.h"

#include "engine/ports/EngineServices.h"
#include "engine/ports/EventLog.h"

#include <algorithm>
#include <memory>
#include <utility>

StemRequests::StemRequests (TrackLoading& trackLoading,
                            std::array<DeckPlayer, numDecks>& decksToServe,
                            EngineParameters& engineParameters,
                            EngineServices& engineServices,
                            const BlockRenderer::Status& renderStatus)
    : loading (trackLoading),
      decks (decksToServe),
      parameters (engineParameters),
      services (engineServices),
      status (renderStatus)
{
    loading.setListener (this);
}

StemRequests::~StemRequests()
{
    loading.setListener (nullptr);
}

void StemRequests::requestAiSplit (int deck)
{
    if (deck < 0 || deck >= numDecks)
        return;

    if (const auto full = decks[(size_t) deck].loadSlot (0); full != nullptr && full->path.isNotEmpty())
        request (deck, full->path, Request::aiSplit);
}

void StemRequests::applyPremiumStemMix (int deck)
{
    if (deck < 0 || deck >= numDecks)
        return;

    for (int lane = 0; lane < numLanes; ++lane)
        setLaneGain (deck, lane, lane == 0 ? stemMixFullGainDb : unityGainDb);
}

void StemRequests::fullMixArriving (int deck, const TrackLoading::LaneRequest& request)
{
    // Whatever the deck waited for belonged to the track going now; stem
    // lanes held silent for it get their gains back.
    if (const auto mix = std::exchange (pending[(size_t) deck], {}); mix.active && mix.held)
        for (int lane = 1; lane < numLanes; ++lane)
            setLaneGain (deck, lane, mix.gainDbBeforeHold[(size_t) lane]);

    // A restored deck gets the stem lanes its state saved with it.
    if (request.origin != TrackLoading::Origin::user)
        return;

    auto dropped = false;

    for (int lane = 1; lane < numLanes; ++lane)
    {
        // A stem the performer chose after asking for this full mix is for it.
        const auto laneRequest = loading.lastRequest (deck, lane);

        if (laneRequest.serial > request.serial && laneRequest.origin == TrackLoading::Origin::user)
            continue;

        dropped = loading.clearDeckLane (deck, lane) || dropped;
    }

    // Without its stems the deck plays its full mix at full level again,
    // not at the stem mix's -60 dB.
    if (dropped)
        setLaneGain (deck, 0, unityGainDb);
}

void StemRequests::fullMixLoaded (int deck, const juce::String& path)
{
    // The new track is asked for first, so a separation of the same file
    // (the track loaded again) goes on rather than start over.
    auto previous = std::move (openRequests[(size_t) deck]);
    openRequests[(size_t) deck].clear();
    request (deck, path, Request::afterLoad);

    if (auto* source = services.stemSource())
        for (const auto ticket : previous)
            source->withdrawRequest (ticket);
}

void StemRequests::stemLaneLoaded (int deck, int lane, const juce::String& path)
{
    auto& mix = pending[(size_t) deck];

    if (! mix.active || lane < 1 || lane >= numLanes || mix.files[(size_t) lane] != path)
        return;

    mix.loaded[(size_t) lane] = true;

    if (std::all_of (mix.loaded.begin() + 1, mix.loaded.end(), [] (bool loaded) { return loaded; }))
    {
        mix = {};
        applyPremiumStemMix (deck);
    }
}

void StemRequests::request (int deck, const juce::String& path, Request kind)
{
    auto* source = services.stemSource();

    if (source == nullptr || ! juce::File::isAbsolutePath (path))
        return;

    juce::WeakReference<StemRequests> self (this);

    // Answers always come on a later turn of the message loop, after the
    // ticket has been filled in.
    const auto ticket = std::make_shared<StemSource::Ticket> (0);

    *ticket = source->requestStems (juce::File (path), [self, deck, kind, ticket] (const StemSource::Stems& stems)
    {
        if (auto* requests = self.get())
        {
            requests->answered (deck, *ticket);
            requests->apply (deck, stems, kind);
        }
    });

    if (*ticket != 0)
        openRequests[(size_t) deck].push_back (*ticket);
}

void StemRequests::answered (int deck, StemSource::Ticket ticket)
{
    auto& open = openRequests[(size_t) deck];
    open.erase (std::remove (open.begin(), open.end(), ticket), open.end());
}

void StemRequests::apply (int deck, const StemSource::Stems& stems, Request kind)
{
    // Stems of a track the deck no longer plays would be heard over the new one.
    const auto full = decks[(size_t) deck].loadSlot (0);

    if (full == nullptr || full->path != stems.source.getFullPathName())
        return;

    const auto afterLoad = kind == Request::afterLoad;

    if (auto* log = services.eventLog())
        log->logEvent (status.timelineSamples(),
                       afterLoad ? "stem_cache" : "ai_stem_split",
                       EngineParameters::deckName (deck),
                       afterLoad ? "offline_cache" : "premium_offline_cache",
                       stems.allCoreStemsReady ? "ready" : (afterLoad ? "pending" : "failed_or_pending"),
                       stems.cacheFolder.getFullPathName(),
                       stems.message);

    // The mix switches when the four lanes have loaded (stemLaneLoaded).
    // Until then a deck playing its full mix is heard as it is: each stem
    // arriving at its own gain would add its part to the full mix, up to
    // twice as loud once three are in. A deck already on its stem mix
    // (stems loaded again) keeps sounding through its stems.
    auto& mix = pending[(size_t) deck];

    if (mix.active && mix.held)
        for (int lane = 1; lane < numLanes; ++lane)
            setLaneGain (deck, lane, mix.gainDbBeforeHold[(size_t) lane]);

    mix = {};
    mix.active = stems.allCoreStemsReady;
    mix.held = mix.active && laneGain (deck, 0) > stemMixFullGainDb;

    for (int lane = 1; lane < numLanes; ++lane)
    {
        if (const auto& entry = stems.lanes[(size_t) lane]; entry.ready)
        {
            if (mix.held)
            {
                mix.gainDbBeforeHold[(size_t) lane] = laneGain (deck, lane);
                setLaneGain (deck, lane, stemMixFullGainDb);
            }

            mix.files[(size_t) lane] = entry.file.getFullPathName();
            loading.loadDeckLane (deck, lane, entry.file, TrackLoading::Origin::stems);
        }
    }
}

float StemRequests::laneGain (int deck, int lane) const noexcept
{
    return parameters.stemGainDb (deck, lane);
}

void StemRequests::setLaneGain (int deck, int lane, float db)
{
    parameters.setStemGainDb (deck, lane, db);
}
