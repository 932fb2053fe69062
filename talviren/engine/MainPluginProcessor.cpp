#include "MainPluginProcessor.h"

#include "shared/FloatParam.h"
#include "shared/ParameterStateBlob.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include <sys/stat.h>

namespace
{
const std::array<const char*, 12> noteNames { "C", "C#/Db", "D", "D#/Eb", "E", "F",
                                              "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };

const std::array<const char*, 5> laneIdentifiers { "Full", "Drums", "Bass", "Music", "Vocals" };
const std::array<const char*, 5> laneLabels { "Full mix", "Drums", "Bass", "Music", "Vocals" };

std::unique_ptr<juce::AudioParameterBool> boolParam (const juce::String& id, const juce::String& name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue);
}

std::unique_ptr<juce::AudioParameterChoice> choiceParam (const juce::String& id,
                                                         const juce::String& name,
                                                         const juce::StringArray& items)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, 0);
}

/** The analysis of a deck without a full mix (built before any audio runs,
    so the audio thread never constructs one). */
const TrackAnalysis noAnalysis {};

float rawValue (const std::atomic<float>* value) noexcept
{
    return value->load (std::memory_order_relaxed);
}

bool isOn (const std::atomic<float>* value) noexcept
{
    return rawValue (value) > 0.5f;
}

/** A choice value as an index: the nearest integer, halves away from zero. */
int choiceIndex (const std::atomic<float>* value) noexcept
{
    const auto v = rawValue (value);
    return std::isfinite (v) ? (int) std::lround (v) : 0;
}

float gainOf (float db) noexcept
{
    return DeckPlayer::decibelsToGain (db);
}

// Release of the master limiter: the share of the distance to unity gain
// recovered per sample.
constexpr float limiterRelease = 0.002f;

// Hard clip after the limiter's gain.
constexpr float outputClip = 0.995f;

// Decoding reads this many samples between looks at the job's exit request.
constexpr int decodeChunkSamples = 1 << 16;

/** True for a regular file (or a link to one). A FIFO or a device named like
    an audio file would block or never end when read, so only these are opened. */
bool isRegularFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;

    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** Decodes and analyses one file on a load thread, then posts the result to
    the message thread. */
class AudioLoadJob final : public juce::ThreadPoolJob
{
public:
    using Loader = std::function<DeckPlayer::AudioPtr (const juce::File&, const std::function<bool()>&)>;

    AudioLoadJob (juce::File fileToLoad, Loader decoder, MainPluginProcessor::LoadCallback completion)
        : juce::ThreadPoolJob ("Talviren audio load"),
          file (std::move (fileToLoad)),
          loader (std::move (decoder)),
          callback (std::move (completion))
    {
    }

    JobStatus runJob() override
    {
        DeckPlayer::AudioPtr result;

        try
        {
            result = loader (file, [this] { return shouldExit(); });
        }
        catch (const std::bad_alloc&)
        {
            result = nullptr; // a file too big for the memory left loads nothing
        }

        // Asked to exit means the processor is going: nothing is left to tell.
        if (shouldExit())
            return jobHasFinished;

        // Dropped (and destroyed here) when no message loop runs any more.
        juce::MessageManager::callAsync ([completion = callback, result] { completion (result); });
        return jobHasFinished;
    }

private:
    juce::File file;
    Loader loader;
    MainPluginProcessor::LoadCallback callback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioLoadJob)
};
} // namespace

const juce::String MainPluginProcessor::productName { "Kelvora Talviren" };
const juce::String MainPluginProcessor::stateSchema { "KelvoraTalviren.v" JucePlugin_VersionString };

//==============================================================================
MainPluginProcessor::MainPluginProcessor (std::unique_ptr<EngineServices> servicesToOwn, EditorFactory factory)
    : SuiteAudioProcessor (BusesProperties()
                               .withInput ("Mic / Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                           {}),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()),
      services (servicesToOwn != nullptr ? std::move (servicesToOwn) : std::make_unique<EngineServices>()),
      editorFactory (std::move (factory))
{
    formatManager.registerBasicFormats();
    parameters.state.setProperty ("schema", stateSchema, nullptr);

    for (int d = 0; d < numDecks; ++d)
    {
        liveKey[(size_t) d] = -1;
        liveKeyMinor[(size_t) d] = 0;
        liveKeyConfidence[(size_t) d] = 0.0f;
    }

    cacheParameterPointers();
}

MainPluginProcessor::~MainPluginProcessor()
{
    // Running load jobs use the format manager and post completions for this
    // processor, so they go first.
    loadPool.removeAllJobs (true, loadJobRemovalTimeoutMs);

    // The services (stem source, effect chains, recorders) go next, before
    // the decks and pads whose audio they were fed.
    services.reset();
}

void MainPluginProcessor::cacheParameterPointers()
{
    auto raw = [this] (const juce::String& id)
    {
        auto* value = parameters.getRawParameterValue (id);
        jassert (value != nullptr);
        return value;
    };

    for (int d = 0; d < numDecks; ++d)
    {
        const auto prefix = "deck" + deckLetter (d);
        auto& p = deckParams[(size_t) d];
        p.play = raw (prefix + "Play");
        p.bpm = raw (prefix + "Bpm");
        p.tempoInterpretation = raw (prefix + "TempoInterpretation");
        p.syncMode = raw (prefix + "SyncMode");
        p.volume = raw (prefix + "Volume");
        p.fader = raw (prefix + "Fader");
        p.pitch = raw (prefix + "Pitch");
        p.beatOffset = raw (prefix + "BeatOffset");
        p.downbeat = raw (prefix + "Downbeat");
        p.keyLock = raw (prefix + "KeyLock");
        p.liveKey = raw (prefix + "LiveKey");
        p.keyTarget = raw (prefix + "KeyTarget");
        p.low = raw (prefix + "Low");
        p.mid = raw (prefix + "Mid");
        p.high = raw (prefix + "High");
        p.filter = raw (prefix + "Filter");

        for (int lane = 0; lane < numLanes; ++lane)
            p.stemGain[(size_t) lane] = raw (prefix + "Stem" + laneIdentifier (lane) + "Gain");
    }

    auto& g = globalParams;
    g.crossfader = raw ("crossfader");
    g.masterBpm = raw ("masterBpm");
    g.master = raw ("master");
    g.limiterCeiling = raw ("limiterCeiling");
    g.hostSync = raw ("hostSync");
    g.beatSync = raw ("beatSync");
    g.micMonitor = raw ("micMonitor");
    g.micGain = raw ("micGain");

    for (int n = 0; n < numPads; ++n)
        g.padGain[(size_t) n] = raw ("pad" + juce::String (n + 1) + "Gain");
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout MainPluginProcessor::createParameterLayout()
{
    using kelvora::floatParam;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int d = 0; d < numDecks; ++d)
    {
        const auto id = "deck" + deckLetter (d);
        const auto name = "Deck " + deckLetter (d);

        layout.add (boolParam (id + "Play", name + " Play", false));
        layout.add (floatParam (id + "Bpm", name + " Source BPM", 40.0f, 240.0f, 120.0f, " BPM"));
        layout.add (choiceParam (id + "TempoInterpretation", name + " Tempo Interpretation",
                                 { "Normal", "Half-time", "Double-time" }));
        layout.add (choiceParam (id + "SyncMode", name + " Sync Mode",
                                 { "Strict", "Groove", "Anchor", "Free Drift" }));
        layout.add (floatParam (id + "Volume", name + " Gain", -60.0f, 6.0f, 0.0f, "dB"));
        layout.add (floatParam (id + "Fader", name + " Channel Fader", 0.0f, 1.0f, 1.0f, {}));
        layout.add (floatParam (id + "Pitch", name + " Pitch Shift", -12.0f, 12.0f, 0.0f, " st"));
        layout.add (floatParam (id + "BeatOffset", name + " Beat Grid Offset", -4.0f, 4.0f, 0.0f, " beats"));
        layout.add (floatParam (id + "Downbeat", name + " Downbeat Position", -16.0f, 16.0f, 0.0f, " beats"));
        layout.add (boolParam (id + "KeyLock", name + " Pitch Preserve Request", false));
        layout.add (boolParam (id + "LiveKey", name + " Live Key Analysis", false));
        layout.add (choiceParam (id + "KeyTarget", name + " Match Target Key", keyTargetChoices()));
        layout.add (floatParam (id + "Low", name + " Low", -24.0f, 12.0f, 0.0f, "dB"));
        layout.add (floatParam (id + "Mid", name + " Mid", -24.0f, 12.0f, 0.0f, "dB"));
        layout.add (floatParam (id + "High", name + " High", -24.0f, 12.0f, 0.0f, "dB"));
        layout.add (floatParam (id + "Filter", name + " Filter", -1.0f, 1.0f, 0.0f, {}));

        for (int lane = 0; lane < numLanes; ++lane)
            layout.add (floatParam (id + "Stem" + laneIdentifier (lane) + "Gain",
                                    name + " " + laneLabel (lane) + " Stem Gain",
                                    -60.0f, 12.0f, 0.0f, "dB"));
    }

    layout.add (floatParam ("crossfader", "Crossfader", 0.0f, 1.0f, 0.5f, {}));
    layout.add (floatParam ("masterBpm", "Global Master BPM", 40.0f, 240.0f, 120.0f, " BPM"));
    layout.add (floatParam ("master", "Master", -60.0f, 6.0f, 0.0f, "dB"));
    layout.add (floatParam ("limiterCeiling", "Limiter Ceiling", -12.0f, -0.1f, -1.0f, "dB"));
    layout.add (boolParam ("hostSync", "Host Tempo Sync", true));
    layout.add (boolParam ("beatSync", "Host Beat/Grid Sync", false));
    layout.add (boolParam ("micMonitor", "Mic/Input Monitor", false));
    layout.add (floatParam ("micGain", "Mic/Input Gain", -60.0f, 6.0f, -12.0f, "dB"));

    for (int n = 1; n <= numPads; ++n)
        layout.add (floatParam ("pad" + juce::String (n) + "Gain", "Pad " + juce::String (n) + " Gain",
                                -60.0f, 6.0f, 0.0f, "dB"));

    return layout;
}

juce::StringArray MainPluginProcessor::keyTargetChoices()
{
    juce::StringArray items { "Off" };

    for (auto* name : noteNames)
        items.add (name);

    return items;
}

juce::String MainPluginProcessor::noteName (int pitchClass)
{
    return noteNames[(size_t) juce::jlimit (0, 11, pitchClass)];
}

juce::String MainPluginProcessor::deckLetter (int deck)
{
    return juce::String::charToString ((juce::juce_wchar) ('A' + juce::jlimit (0, numDecks - 1, deck)));
}

juce::String MainPluginProcessor::laneIdentifier (int lane)
{
    return laneIdentifiers[(size_t) juce::jlimit (0, numLanes - 1, lane)];
}

juce::String MainPluginProcessor::laneLabel (int lane)
{
    return laneLabels[(size_t) juce::jlimit (0, numLanes - 1, lane)];
}

//==============================================================================
const juce::String MainPluginProcessor::getName() const
{
    return productName;
}

void MainPluginProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    // A device that reports no usable rate is run at 44100 Hz, so no rate of
    // 0 or below ever reaches a division or a time stretcher.
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 44100.0;
    masterLimiterGain = 1.0f;

    const auto outs = getTotalNumOutputChannels();
    const auto ins = getTotalNumInputChannels();
    const auto ch = juce::jmax (outs, 1);
    const auto block = juce::jmax (samplesPerBlock, 1);

    for (auto& deck : decks)
        deck.prepare (sampleRate, block, ch);

    for (auto& pad : pads)
        pad.prepare (sampleRate);

    // The recorders take this rate and their channel counts here once they
    // exist: the master and deck recorders ch, the microphone recorder
    // max (ins when there are inputs, else outs, 1).

    // Every buffer the audio thread fills is sized here; processBlock only
    // narrows them, and renders a longer block in slices of this size.
    for (auto& buffer : deckBuffers)
        buffer.setSize (ch, block);

    preparedMicChannels = juce::jmax (ins, ch);
    micBuffer.setSize (preparedMicChannels, block);
    preparedBlockSize = block;
    preparedOutputChannels = ch;

    warpEngine.prepare (sampleRate, block, ch);

    // The plug-in host prepares its six chains here, last, once it exists.
}

//==============================================================================
MainPluginProcessor::MicRoute MainPluginProcessor::micRouteFor (bool monitorOn, bool recording, int numInputs) noexcept
{
    if (numInputs > 0)
        return monitorOn || recording ? MicRoute::copyInput : MicRoute::none;

    return recording ? MicRoute::silentCopy : MicRoute::none;
}

int MainPluginProcessor::keyShiftFor (int keyTarget, int key, float confidence) noexcept
{
    if (key < 0 || key > 11 || ! (confidence > 0.0f) || keyTarget < 1)
        return 0;

    const auto target = keyTarget - 1 <= 10 ? keyTarget - 1 : 11;
    auto shift = (target - key) % 12;

    if (shift >= 7)
        shift -= 12;

    if (shift <= -7)
        shift += 12;

    return shift;
}

std::pair<float, float> MainPluginProcessor::crossfadeGains (float position) noexcept
{
    const auto angle = juce::jlimit (0.0f, 1.0f, position) * 1.5707964f;
    return { std::cos (angle), std::sin (angle) };
}

bool MainPluginProcessor::isRecording() const noexcept
{
    // The master recorder's flag answers here once the recorders exist;
    // until then no recording can run.
    return false;
}

void MainPluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    if (preparedBlockSize < 1)
    {
        buffer.clear();
        return;
    }

    readHostPlayHead();

    const auto n = buffer.getNumSamples();

    if (n <= preparedBlockSize)
    {
        renderSlice (buffer, midi, 0);
        return;
    }

    // Longer than announced: slices of the prepared size, so that no work
    // buffer grows and the decks' stretchers are never asked for more than
    // they were sized for.
    const auto numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int start = 0; start < n; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> slice (channels, numChannels, start, juce::jmin (preparedBlockSize, n - start));
        renderSlice (slice, midi, start);
    }
}

void MainPluginProcessor::readHostPlayHead()
{
    auto* head = getPlayHead();

    if (head == nullptr)
        return;

    const auto position = head->getPosition();

    if (! position.hasValue())
        return;

    // Values the host leaves out keep their previous ones.
    if (const auto bpm = position->getBpm())
        hostSnapshot.bpm.store (*bpm, std::memory_order_relaxed);

    if (const auto ppq = position->getPpqPosition())
        hostSnapshot.ppq.store (*ppq, std::memory_order_relaxed);

    hostSnapshot.playing.store (position->getIsPlaying(), std::memory_order_relaxed);
}

TransportSync::Snapshot MainPluginProcessor::blockTransport (float masterBpm, bool anyDeckPlaying,
                                                             int hostPpqOffsetSamples) const noexcept
{
    auto snap = hostSnapshot.load();

    if (! snap.playing)
        return { (double) masterBpm, anyDeckPlaying, internalPpq };

    // A slice of a long host block starts later than the position the host
    // reported for the block.
    if (hostPpqOffsetSamples > 0 && snap.bpm > 0.0 && std::isfinite (snap.bpm))
        snap.ppq += (double) hostPpqOffsetSamples / sampleRate * snap.bpm / 60.0;

    return snap;
}

void MainPluginProcessor::renderSlice (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int hostPpqOffsetSamples)
{
    const auto n = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto outs = juce::jmin (numChannels, getTotalNumOutputChannels());
    const auto ins = std::min ({ numChannels, getTotalNumInputChannels(), preparedMicChannels });
    const auto& global = globalParams;

    // One read for the whole block.
    const auto recording = isRecording();

    // The microphone copy: the input channels as they arrived.
    const auto micRoute = micRouteFor (isOn (global.micMonitor), recording, ins);

    if (micRoute == MicRoute::copyInput)
    {
        micBuffer.setSize (ins, n, false, false, true);

        for (int c = 0; c < ins; ++c)
            micBuffer.copyFrom (c, 0, buffer, c, 0, n);
    }
    else if (micRoute == MicRoute::silentCopy)
    {
        // The microphone recording of a device without inputs gets silence.
        micBuffer.setSize (juce::jmin (preparedMicChannels, juce::jmax (getTotalNumOutputChannels(), 1)), n, false, false, true);
        micBuffer.clear();
    }

    buffer.clear();

    // The output channels: anything beyond them is an input the host never plays.
    juce::AudioBuffer<float> output (buffer.getArrayOfWritePointers(), outs, n);

    // Transport of the block.
    const auto masterBpm = juce::jlimit (40.0f, 240.0f, rawValue (global.masterBpm));
    const auto anyDeckPlaying = std::any_of (deckParams.begin(), deckParams.end(),
                                             [] (const DeckParameters& p) { return isOn (p.play); });
    const auto snap = blockTransport (masterBpm, anyDeckPlaying, hostPpqOffsetSamples);

    // Performance capture compares this block's parameters and deck state
    // with the last block's here, once it exists (timelineSamples, snap).

    const auto [gainAC, gainBD] = crossfadeGains (rawValue (global.crossfader));

    for (int d = 0; d < numDecks; ++d)
        renderDeck (d, snap, (d % 2 == 0) ? gainAC : gainBD, output, midi, n);

    if (micRoute == MicRoute::copyInput)
    {
        // The Mic/Vocal plug-in chain processes the copy here, once the
        // plug-in host exists.

        // Mixed whenever it exists: while a recording runs the microphone is
        // heard and recorded even with the monitor off.
        const auto micGain = gainOf (rawValue (global.micGain));

        if (! micBuffer.hasBeenCleared())
            for (int c = 0; c < outs; ++c)
                output.addFrom (c, 0, micBuffer, juce::jmin (c, ins - 1), 0, n, micGain);
    }

    for (int i = 0; i < numPads; ++i)
        pads[(size_t) i].process (output, n, 0, rawValue (global.padGain[(size_t) i]));

    // The master plug-in chain processes the output here, once the plug-in
    // host exists.

    output.applyGain (gainOf (rawValue (global.master)));
    applyLimiter (output, n, gainOf (rawValue (global.limiterCeiling)));

    // The master recorder takes the output here, and the microphone
    // recorder the microphone copy (the output when there is none), once
    // the recorders exist.

    if (recording)
        timelineSamples.fetch_add (n, std::memory_order_relaxed);

    transportSamples += n;

    // Advanced at the tempo in force for this block, so a tempo change
    // changes the speed of the transport, never its position.
    internalPpq += (double) n / sampleRate * (double) masterBpm / 60.0;
}

void MainPluginProcessor::renderDeck (int d, const TransportSync::Snapshot& snap, float crossfadeGain,
                                      juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, int numSamples)
{
    auto& deck = decks[(size_t) d];
    const auto& p = deckParams[(size_t) d];
    const auto& global = globalParams;

    deck.servicePendingCue();

    // Held to the end of the deck's step: a record replaced meanwhile stays valid.
    const auto lanes = deck.loadSlots();
    const auto* fullMix = lanes[0].get();
    const auto& gridAnalysis = fullMix != nullptr ? fullMix->analysis : noAnalysis;

    auto interpretation = choiceIndex (p.tempoInterpretation);
    auto mode = choiceIndex (p.syncMode);

    if (interpretation != 1 && interpretation != 2)
        interpretation = 0;

    if (mode < 1 || mode > 3)
        mode = 0;

    const auto grid = BeatSyncEngine::makeGridView (gridAnalysis, rawValue (p.bpm), rawValue (p.beatOffset),
                                                    rawValue (p.downbeat),
                                                    (BeatSyncEngine::TempoInterpretation) interpretation,
                                                    (BeatSyncEngine::SyncMode) mode);

    const auto hostSync = snap.bpm > 1.0 && isOn (global.hostSync);

    int key = gridAnalysis.key;
    auto minor = gridAnalysis.minor;
    auto confidence = gridAnalysis.keyConfidence;
    validLiveKey (d, key, minor, confidence);

    const auto shift = keyShiftFor (choiceIndex (p.keyTarget), key, confidence);
    const auto trackRate = fullMix != nullptr ? fullMix->sampleRate : sampleRate;
    const auto trackLength = fullMix != nullptr ? (double) fullMix->buffer.getNumSamples() : 0.0;

    const auto plan = warpEngine.makePlan (snap, grid, trackRate, trackLength, (float) shift + rawValue (p.pitch),
                                           isOn (p.keyLock), hostSync && isOn (global.beatSync),
                                           BeatSyncEngine::Detail::numbersOnly);

    auto& deckBuffer = deckBuffers[(size_t) d];
    deckBuffer.setSize (preparedOutputChannels, numSamples, false, false, true);
    deckBuffer.clear();

    const auto hasAudio = std::any_of (lanes.begin(), lanes.end(), [] (const DeckPlayer::AudioPtr& lane)
                                       { return lane != nullptr && lane->buffer.getNumSamples() >= 2; });

    if (isOn (p.play) && hasAudio)
    {
        DeckPlayer::Controls controls;

        for (int lane = 0; lane < numLanes; ++lane)
            controls.laneGainDb[(size_t) lane] = rawValue (p.stemGain[(size_t) lane]);

        controls.lowDb = rawValue (p.low);
        controls.midDb = rawValue (p.mid);
        controls.highDb = rawValue (p.high);
        controls.filter = rawValue (p.filter);
        controls.gain = crossfadeGain * juce::jlimit (0.0f, 1.0f, rawValue (p.fader))
                        * gainOf (juce::jlimit (-60.0f, 6.0f, rawValue (p.volume)));

        if (controls.gain > 1.0e-5f)
            deck.renderBlock (plan, lanes, controls, deckBuffer, numSamples);
    }

    // The deck's plug-in chain (every block, silent or not) and then the
    // deck's recorder take deckBuffer here, once the plug-in host and the
    // recorders exist.
    juce::ignoreUnused (midi);

    for (int c = 0; c < juce::jmin (output.getNumChannels(), deckBuffer.getNumChannels()); ++c)
        output.addFrom (c, 0, deckBuffer, c, 0, numSamples);
}

void MainPluginProcessor::applyLimiter (juce::AudioBuffer<float>& output, int numSamples, float ceiling) noexcept
{
    auto gain = masterLimiterGain;
    const auto numChannels = output.getNumChannels();

    if (numChannels == 0)
    {
        for (int i = 0; i < numSamples; ++i)
            gain = gain <= 1.0f ? gain + (1.0f - gain) * limiterRelease : 1.0f;

        masterLimiterGain = gain;
        return;
    }

    // Rounding in the gain can leave a sample one step above the ceiling;
    // the clip keeps it at the ceiling.
    const auto clip = juce::jmin (ceiling, outputClip);
    auto* const* channels = output.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        auto peak = 0.0f;

        for (int c = 0; c < numChannels; ++c)
            peak = juce::jmax (peak, std::abs (channels[c][i]));

        const auto target = peak > ceiling ? ceiling / (peak + 1.0e-9f) : 1.0f;

        // Instant attack, one-pole release; the released gain never rises
        // above what this sample allows.
        gain = juce::jmin (gain + (1.0f - gain) * limiterRelease, target);

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = juce::jlimit (-clip, clip, channels[c][i] * gain);
    }

    masterLimiterGain = gain;
}

juce::AudioProcessorEditor* MainPluginProcessor::createEditor()
{
    if (editorFactory)
        return editorFactory (*this);

    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
void MainPluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    ParameterStateBlob::write (parameters, destData);
}

void MainPluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (ParameterStateBlob::read (parameters, data, sizeInBytes))
        restoreLoadsFromState();
}

bool MainPluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty() || ! isMonoOrStereo (layouts.getMainOutputChannelSet()))
        return false;

    if (layouts.inputBuses.isEmpty())
        return true;

    const auto input = layouts.getMainInputChannelSet();
    return input.isDisabled() || isMonoOrStereo (input);
}

//==============================================================================
juce::String MainPluginProcessor::deckPathProperty (int deck)
{
    return "deck" + deckLetter (deck) + "File";
}

juce::String MainPluginProcessor::deckStemPathProperty (int deck, int lane)
{
    if (lane == 0)
        return deckPathProperty (deck);

    return "deck" + deckLetter (deck) + "Stem" + laneIdentifier (lane) + "File";
}

juce::String MainPluginProcessor::padPathProperty (int pad)
{
    return "pad" + juce::String (pad + 1) + "File";
}

void MainPluginProcessor::recordPathProperty (const juce::String& property, const juce::String& path)
{
    parameters.state.setProperty (juce::Identifier (property), path, nullptr);
}

void MainPluginProcessor::restoreLoadsFromState()
{
    // Saved paths are full paths; anything else in a blob names no file.
    auto savedFile = [this] (const juce::String& property)
    {
        const auto path = parameters.state.getProperty (juce::Identifier (property)).toString();
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    };

    for (int deck = 0; deck < numDecks; ++deck)
        for (int lane = 0; lane < numLanes; ++lane)
            if (const auto file = savedFile (deckStemPathProperty (deck, lane)); file != juce::File())
                loadDeckLane (deck, lane, file, LoadOrigin::restore);

    for (int pad = 0; pad < numPads; ++pad)
        if (const auto file = savedFile (padPathProperty (pad)); file != juce::File())
            loadPadFileAsync (pad, file);
}

//==============================================================================
void MainPluginProcessor::loadAudioAsync (const juce::File& file, LoadCallback callback)
{
    if (! isRegularFile (file))
        return;

    auto decoder = [this] (const juce::File& f, const std::function<bool()>& shouldExit)
    {
        return decodeAudioFile (f, shouldExit);
    };

    loadPool.addJob (new AudioLoadJob (file, std::move (decoder), std::move (callback)), true);
}

juce::int64 MainPluginProcessor::maxDecodedBytes()
{
    const auto megabytes = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes();

    // A system that does not tell leaves the allocator to refuse.
    return megabytes > 0 ? megabytes * 1024 * 1024 / 2 : std::numeric_limits<juce::int64>::max();
}

DeckPlayer::AudioPtr MainPluginProcessor::decodeAudioFile (const juce::File& file,
                                                           const std::function<bool()>& shouldExit) const
{
    if (! isRegularFile (file))
        return {};

    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i)
    {
        auto* format = formatManager.getKnownFormat (i);

        if (! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<juce::FileInputStream> (file);

        if (! stream->openedOk())
            continue;

        // The format deletes the stream when it cannot read it.
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

        if (reader == nullptr)
            continue;

        const auto length = reader->lengthInSamples;
        const auto channels = juce::jmin ((int) reader->numChannels, 2);

        // A buffer counts its samples in int, and a header can promise more
        // than memory holds: such files load nothing rather than overflow.
        if (length < 1 || channels < 1 || length > std::numeric_limits<int>::max()
            || length * channels * (juce::int64) sizeof (float) > maxDecodedBytes())
            return {};

        auto audio = std::make_shared<DeckPlayer::LoadedAudio>();

        try
        {
            audio->buffer.setSize (channels, (int) length);
        }
        catch (const std::bad_alloc&)
        {
            return {};
        }

        for (juce::int64 position = 0; position < length; position += decodeChunkSamples)
        {
            if (shouldExit())
                return {};

            const auto count = (int) juce::jmin ((juce::int64) decodeChunkSamples, length - position);

            // A chunk the reader fails on plays as silence, not as stale memory.
            if (! reader->read (&audio->buffer, (int) position, count, position, true, true))
                for (int ch = 0; ch < channels; ++ch)
                    audio->buffer.clear (ch, (int) position, count);
        }

        const auto rate = reader->sampleRate;
        audio->sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 44100.0;
        audio->path = file.getFullPathName();
        audio->name = file.getFileName();
        audio->analysis = TrackAnalyzer::analyze (audio->buffer, audio->sampleRate, shouldExit);

        if (shouldExit())
            return {};

        return audio;
    }

    return {};
}

void MainPluginProcessor::loadDeckStemFileAsync (int deck, int lane, const juce::File& file)
{
    loadDeckLane (deck, lane, file, LoadOrigin::user);
}

void MainPluginProcessor::loadDeckLane (int deck, int lane, const juce::File& file, LoadOrigin origin)
{
    if (deck < 0 || deck >= numDecks || lane < 0 || lane >= numLanes)
        return;

    const auto request = ++deckLaneRequests[(size_t) deck][(size_t) lane];
    juce::WeakReference<MainPluginProcessor> processor (this);

    loadAudioAsync (file, [processor, deck, lane, request, origin] (DeckPlayer::AudioPtr audio)
    {
        auto* self = processor.get();

        if (self == nullptr || audio == nullptr
            || self->deckLaneRequests[(size_t) deck][(size_t) lane] != request)
            return;

        self->applyDeckLaneLoad (deck, lane, std::move (audio), origin);
    });
}

void MainPluginProcessor::applyDeckLaneLoad (int deck, int lane, DeckPlayer::AudioPtr audio, LoadOrigin origin)
{
    auto& player = decks[(size_t) deck];
    const auto path = audio->path;
    const auto analysis = audio->analysis;

    // The audio thread sees the new record no later than the cue below.
    publishDeckAudio (deck, lane, std::move (audio));

    if (lane == 0)
    {
        player.seekStart();

        // A restored deck keeps the Source BPM its state saved.
        if (origin == LoadOrigin::user)
            setSourceBpmFromAnalysis (deck, analysis);

        // The stem request for the new full mix joins here once the stem
        // provider exists.
    }

    recordPathProperty (deckStemPathProperty (deck, lane), path);

    // "track_loaded" is logged here once the performance recorder exists.
}

void MainPluginProcessor::setSourceBpmFromAnalysis (int deck, const TrackAnalysis& analysis)
{
    if (analysis.bpm <= 1.0f)
        return;

    if (auto* bpm = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter ("deck" + deckLetter (deck) + "Bpm")))
        bpm->setValueNotifyingHost (bpm->convertTo0to1 (juce::jlimit (40.0f, 240.0f, analysis.bpm)));
}

void MainPluginProcessor::loadPadFileAsync (int pad, const juce::File& file)
{
    if (pad < 0 || pad >= numPads)
        return;

    const auto request = ++padRequests[(size_t) pad];
    juce::WeakReference<MainPluginProcessor> processor (this);

    loadAudioAsync (file, [processor, pad, request] (DeckPlayer::AudioPtr audio)
    {
        auto* self = processor.get();

        if (self == nullptr || audio == nullptr || self->padRequests[(size_t) pad] != request)
            return;

        self->applyPadLoad (pad, std::move (audio));
    });
}

void MainPluginProcessor::applyPadLoad (int pad, DeckPlayer::AudioPtr audio)
{
    const auto path = audio->path;
    publishPadAudio (pad, std::move (audio));
    recordPathProperty (padPathProperty (pad), path);
}

//==============================================================================
void MainPluginProcessor::publishDeckAudio (int deck, int lane, DeckPlayer::AudioPtr audio)
{
    if (deck < 0 || deck >= numDecks || lane < 0 || lane >= numLanes)
        return;

    retire (decks[(size_t) deck].slots[(size_t) lane].exchange (std::move (audio), std::memory_order_acq_rel));
}

void MainPluginProcessor::publishPadAudio (int pad, DeckPlayer::AudioPtr audio)
{
    if (pad < 0 || pad >= numPads)
        return;

    auto& target = pads[(size_t) pad];
    retire (target.exchangeSample (std::move (audio)));

    // The next trigger plays the new sample from its start.
    target.requestStop();
}

void MainPluginProcessor::retire (DeckPlayer::AudioPtr audio)
{
    // Kept once: a record retired from two slots is freed when both let go.
    if (audio == nullptr || std::find (retiredAudio.begin(), retiredAudio.end(), audio) != retiredAudio.end())
        return;

    retiredAudio.push_back (std::move (audio));
    releaseRetiredAudio();

    if (! retiredAudio.empty() && ! retiredAudioTimer.isTimerRunning())
        retiredAudioTimer.startTimer (retiredAudioCheckMs);
}

void MainPluginProcessor::releaseRetiredAudio()
{
    // A retired record is in no slot any more, so once this list holds its
    // only reference nobody can take a new one: it is freed here.
    retiredAudio.erase (std::remove_if (retiredAudio.begin(), retiredAudio.end(),
                                        [] (const DeckPlayer::AudioPtr& audio)
                                        {
                                            if (audio.use_count() != 1)
                                                return false;

                                            // Pairs with the release of the audio thread's last reference.
                                            std::atomic_thread_fence (std::memory_order_acquire);
                                            return true;
                                        }),
                        retiredAudio.end());

    if (retiredAudio.empty())
        retiredAudioTimer.stopTimer();
}

void MainPluginProcessor::triggerPad (int pad)
{
    // Compared as unsigned, so a negative index starts nothing either.
    if ((unsigned) pad < (unsigned) numPads)
        pads[(size_t) pad].requestRestart();

    // "pad_trigger" is logged here on every call, once the performance
    // recorder exists: at timelineSamples, parameter "pad", value pad + 1,
    // path of the pad's loaded sample (empty for an index outside 0..7).
}

//==============================================================================
void MainPluginProcessor::updateLiveKeyAnalysis (double nowMs)
{
    for (int deck = 0; deck < numDecks; ++deck)
    {
        const auto* liveKeySwitch = deckParams[(size_t) deck].liveKey;

        if (liveKeySwitch == nullptr || liveKeySwitch->load (std::memory_order_relaxed) <= 0.5f)
            continue;

        const auto previousMs = lastLiveKeyMs[(size_t) deck];

        if (nowMs - (double) previousMs < liveKeyInterval)
            continue;

        lastLiveKeyMs[(size_t) deck] = (juce::int64) nowMs;
        const auto result = decks[(size_t) deck].analyzeFullMixAroundPlayhead (nowMs - (double) previousMs);

        liveKey[(size_t) deck].store (result.key, std::memory_order_relaxed);
        liveKeyMinor[(size_t) deck].store (result.minor ? 1 : 0, std::memory_order_relaxed);
        liveKeyConfidence[(size_t) deck].store (result.keyConfidence, std::memory_order_relaxed);
    }
}

TrackAnalysis MainPluginProcessor::getDeckActiveAnalysis (int deck) const
{
    jassert (deck >= 0 && deck < numDecks);

    if (deck < 0 || deck >= numDecks)
        return {};

    TrackAnalysis live;

    if (validLiveKey (deck, live.key, live.minor, live.keyConfidence))
        return live;

    if (const auto full = decks[(size_t) deck].loadSlot (0))
        return full->analysis;

    return {};
}

bool MainPluginProcessor::validLiveKey (int deck, int& key, bool& minor, float& confidence) const noexcept
{
    const auto* liveKeySwitch = deckParams[(size_t) deck].liveKey;

    if (liveKeySwitch == nullptr || ! isOn (liveKeySwitch))
        return false;

    const auto liveResult = liveKey[(size_t) deck].load (std::memory_order_relaxed);
    const auto liveConfidence = liveKeyConfidence[(size_t) deck].load (std::memory_order_relaxed);

    if (liveResult < 0 || liveResult > 11 || ! (liveConfidence > 0.0f))
        return false;

    key = liveResult;
    minor = liveKeyMinor[(size_t) deck].load (std::memory_order_relaxed) != 0;
    confidence = liveConfidence;
    return true;
}
