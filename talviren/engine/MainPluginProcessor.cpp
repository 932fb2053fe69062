#include "MainPluginProcessor.h"

#include "shared/FloatParam.h"
#include "shared/ParameterStateBlob.h"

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

bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

const juce::String MainPluginProcessor::productName { "Kelvora Talviren" };
const juce::String MainPluginProcessor::stateSchema { "KelvoraTalviren.v0.3.8" };

//==============================================================================
MainPluginProcessor::MainPluginProcessor()
    : SuiteAudioProcessor (BusesProperties()
                               .withInput ("Mic / Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                           {}),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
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
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    masterLimiterGain = 1.0f;

    const auto outs = getTotalNumOutputChannels();
    const auto ch = juce::jmax (outs, 1);
    const auto block = juce::jmax (samplesPerBlock, 1);

    for (auto& deck : decks)
        deck.prepare (sampleRate, samplesPerBlock, ch);

    for (auto& buffer : deckBuffers)
        buffer.setSize (ch, block);

    warpEngine.prepare (sampleRate, samplesPerBlock, ch);
}

void MainPluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();
    transportSamples += buffer.getNumSamples();
}

juce::AudioProcessorEditor* MainPluginProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
void MainPluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    ParameterStateBlob::write (parameters, destData);
}

void MainPluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    ParameterStateBlob::read (parameters, data, sizeInBytes);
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
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MainPluginProcessor();
}
