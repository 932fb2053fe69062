/*
 * Host side of the tests: it loads a VST3 bundle through JUCE, drives an instance block by block
 * through HostedRun, and holds the validator checks built on it. HostedRun owns the audio and MIDI
 * buffers, a TestPlayHead whose time follows the run's sample position, and the generator used for
 * stimulus and parameter values. Each processBlock fills the input, calls the plug-in while
 * counting allocations, checks the output, records output MIDI at absolute positions and can
 * append output audio. prepare must come before processBlock or render because it sizes the
 * buffer. Problems found while processing accumulate in run.problems, and runResult turns them
 * into a test result.
 */
#include "hosted/Vst3TestHost.h"

#include "common/AllocationCounter.h"
#include "common/ForgivingXErrors.h"

#include <atomic>
#include <csignal>
#include <cmath>
#include <dlfcn.h>
#include <iomanip>
#include <thread>

namespace kelvora::hosted
{
namespace
{
// These give 42 rate and size pairs; 67 is the only listed size that is not a power of two.
constexpr double validatorSampleRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
constexpr int validatorBlockSizes[] = { 1, 16, 67, 512, 1024, 4096 };
// This caps run.problems, so a plug-in that fails on every block still produces a readable
// message.
constexpr int maxProblemsKept = 20;

juce::uint32 fourCharCode (const char* code)
{
    juce::uint32 value = 0;

    // Up to four characters are packed high byte first, stopping at a NUL. "AB" gives 0x4142, not
    // 0x41420000, so short codes are not padded.
    for (int i = 0; i < 4 && code[i] != 0; ++i)
        value = (value << 8) | (juce::uint8) code[i];

    return value;
}

// The parameters a host automates. JUCE's VST3 wrapper also lists 2080
// hidden, non-automatable "MIDI CC" parameters that carry controllers.
juce::Array<juce::AudioProcessorParameter*> automatableParameters (juce::AudioPluginInstance& instance, bool withBypass)
{
    juce::Array<juce::AudioProcessorParameter*> result;

    // When there is no bypass parameter it is null and equals no listed parameter, so withBypass
    // false then removes nothing.
    for (auto* parameter : instance.getParameters())
        if (parameter->isAutomatable() && (withBypass || parameter != instance.getBypassParameter()))
            result.add (parameter);

    return result;
}

// Parameters compared by the text the plug-in shows for them (what a user
// sees); checkStateRestoration compares the exact normalised values.
juce::StringArray parameterTexts (juce::AudioPluginInstance& instance)
{
    juce::StringArray texts;

    // The lines read "name = text", each part limited to 64 characters; comparing them compares
    // what a user sees, not exact values.
    for (auto* parameter : automatableParameters (instance, false))
        texts.add (parameter->getName (64) + " = " + parameter->getText (parameter->getValue(), 64));

    return texts;
}

juce::String describeDifference (const juce::StringArray& expected, const juce::StringArray& actual)
{
    // An empty result means the lists are equal. The counts are compared first, then only the
    // first differing line is named.
    if (expected.size() != actual.size())
        return "the parameter count changed";

    for (int i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i])
            return "\"" + actual[i] + "\" instead of \"" + expected[i] + "\"";

    return {};
}

// A host's state wrapper around raw component state, so garbage reaches the
// plug-in's own state reader instead of being refused by the host.
juce::MemoryBlock wrapComponentState (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    // The garbage goes in as Base64 text, so any bytes, even none, give well-formed XML.
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (state, wrapped);
    return wrapped;
}

std::vector<juce::MemoryBlock> garbageStates (juce::Random& random)
{
    std::vector<juce::MemoryBlock> states;

    // Random blocks are drawn from the caller's generator; the two crafted blocks below bring the
    // total to eight states.
    for (const int size : { 0, 1, 8, 9, 64, 1000 })
    {
        juce::MemoryBlock block ((size_t) size);

        for (int i = 0; i < size; ++i)
            static_cast<juce::uint8*> (block.getData())[i] = (juce::uint8) random.nextInt (256);

        states.push_back (block);
    }

    // The JUCE binary-XML magic followed by a length far beyond the data and noise.
    juce::MemoryBlock truncated;
    truncated.append ("VC2!", 4);
    const juce::uint8 hugeLength[] = { 0xff, 0xff, 0xff, 0x7f };
    truncated.append (hugeLength, 4);
    // This opening tag is cut off in the middle of an attribute and never closes.
    truncated.append ("<PARAMETERS><PARAM id=", 22);
    states.push_back (truncated);

    // Well-formed XML with a root the product does not know.
    juce::MemoryBlock wrongRoot;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHING_ELSE"), wrongRoot);
    states.push_back (wrongRoot);

    return states;
}

testing::AssertionResult runResult (const HostedRun& run, const juce::String& what)
{
    // The result succeeds only when nothing was recorded. Otherwise it gives the label, then every
    // kept problem joined by "; ".
    if (run.problems.isEmpty())
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << what.toStdString() << ": "
                                       << run.problems.joinIntoString ("; ").toStdString();
}
} // namespace

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    PositionInfo info;
    info.setTimeInSamples (timeInSamples);
    info.setTimeInSeconds ((double) timeInSamples / sampleRate);
    info.setIsPlaying (playing);

    if (bpm.has_value())
    {
        info.setBpm (*bpm);
        // Quarter notes are seconds times beats per second: 96000 samples at 48000 Hz and 120 bpm
        // give 2 s × 2 = 4.0.
        info.setPpqPosition ((double) timeInSamples / sampleRate * *bpm / 60.0);
    }

    return info;
}

//==============================================================================
juce::OwnedArray<juce::PluginDescription> describeBundle (const juce::String& bundlePath)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // The result is empty when no class is found.
    format.findAllTypesForFile (types, bundlePath);
    return types;
}

std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::String& bundlePath,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error)
{
    if (! juce::File (bundlePath).exists())
    {
        error = "No bundle at " + bundlePath;
        return {};
    }

    // Like a real host: a write into a socket whose other end is gone
    // (the plug-in's own X connection or message queue, for instance while
    // its JUCE hands its message thread over to the host's run loop) must
    // fail with EPIPE rather than end the whole host process.
    std::signal (SIGPIPE, SIG_IGN);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);

    if (types.isEmpty())
    {
        error = "No VST3 plug-in class found in " + bundlePath;
        return {};
    }

    // Only the first declared class is instantiated, and JUCE fills error when creation fails.
    return format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);
}

int juceAudioModuleUniqueId (const char* manufacturerCode, const char* pluginCode)
{
    // JUCE hashes the class ID read as four 32-bit words.
    const juce::uint32 words[] = { 0xABCDEF01u, 0x9182FAEBu, fourCharCode (manufacturerCode), fourCharCode (pluginCode) };
    juce::uint32 hash = 0;

    // The arithmetic is wrapping uint32: hash = hash × 31 + word over the four words in order, so
    // swapping the codes changes the result. The final cast to int can come out negative.
    for (const auto word : words)
        hash = hash * 31u + word;

    return (int) hash;
}

//==============================================================================
HostedRun::HostedRun (juce::AudioPluginInstance& i, ProductShape s)
    : instance (i), shape (std::move (s))
{
}

HostedRun::~HostedRun()
{
    // The play head is a member of the run, so it is detached here and the instance keeps no
    // pointer to it after the run is gone.
    instance.setPlayHead (nullptr);
}

void HostedRun::prepare (double sampleRate, int maxBlockSize)
{
    // The rate is set before prepareToPlay, so positions the plug-in reads while preparing already
    // use the new rate.
    playHead.sampleRate = sampleRate;
    // With attachPlayHead false, nullptr replaces any play head set before.
    instance.setPlayHead (attachPlayHead ? &playHead : nullptr);
    instance.prepareToPlay (sampleRate, maxBlockSize);

    // A single buffer carries input and output in place, so it needs the larger of the two channel
    // counts.
    const int channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    // The buffer has at least one sample, so a prepare with block size 0 still leaves a usable
    // buffer.
    buffer.setSize (channels, juce::jmax (1, maxBlockSize));
    // MIDI room is reserved up front, so adding stimulus events usually does not grow the buffer.
    midi.ensureSize (4096);

    // Captured audio is reset only when the output channel count changes. Captures across several
    // prepares at the same width therefore append one after another.
    if (captureAudio && audioOut.getNumChannels() != instance.getTotalNumOutputChannels())
        audioOut.setSize (instance.getTotalNumOutputChannels(), 0);
}

void HostedRun::release()
{
    // Only the plug-in is released; buffers, position, problems and captured output stay, so the
    // run can be prepared again and continue.
    instance.releaseResources();
}

void HostedRun::processBlock (int numSamples, const juce::MidiBuffer& input, bool useStimulus)
{
    const int channels = buffer.getNumChannels();
    // The buffer is resized to numSamples without reallocating while that fits the allocated size;
    // old content is dropped and cleared below.
    buffer.setSize (channels, numSamples, false, true, true);
    buffer.clear();

    midi.clear();
    // All of the caller's events are copied at their own sample positions.
    midi.addEvents (input, 0, -1, 0);

    if (useStimulus)
    {
        if (shape.stimulus != nullptr)
        {
            // A custom stimulus replaces both the sine and the notes, and it receives the absolute
            // start of the block.
            shape.stimulus (buffer, midi, position, random);
        }
        else
        {
            const auto sampleRate = playHead.sampleRate;
            // The phase steps in cycles per sample. At 48000 Hz, 110/48000 ≈ 0.00229, so one 110
            // Hz cycle lasts about 436 samples.
            const auto increment = 110.0 / sampleRate;

            for (int sample = 0; sample < numSamples; ++sample)
            {
                const auto value = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * sineCyclePosition));
                // The phase stays in [0, 1) and persists in sineCyclePosition, so the sine is
                // continuous across blocks of any size.
                sineCyclePosition = std::fmod (sineCyclePosition + increment, 1.0);

                // Only input channels get the sine; output-only channels stay cleared.
                for (int channel = 0; channel < instance.getTotalNumInputChannels(); ++channel)
                    buffer.setSample (channel, sample, value);
            }

            // About 35% of blocks get one note event. The numSamples > 0 test keeps nextInt's
            // range non-empty.
            if (shape.acceptsMidi && numSamples > 0 && random.nextFloat() < 0.35f)
            {
                // Now and then stamped one past the block's end, as careless
                // hosts do: the plug-in must keep its own output inside.
                const int at = random.nextFloat() < 0.05f ? numSamples : random.nextInt (numSamples);

                // A note-on is always chosen when no notes are held and never when four are held;
                // otherwise a coin flip decides. The note-off branch therefore always has a held
                // note to pick.
                if (stimulusNotes.size() < 4 && (stimulusNotes.empty() || random.nextBool()))
                {
                    // Notes run from 36 to 83 and velocities from 1 to 127, on MIDI channel 1.
                    const int note = 36 + random.nextInt (48);
                    stimulusNotes.push_back (note);
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))), at);
                }
                else
                {
                    const auto index = (size_t) random.nextInt ((int) stimulusNotes.size());
                    midi.addEvent (juce::MidiMessage::noteOff (1, stimulusNotes[index]), at);
                    // Removing the note keeps stimulusNotes equal to the notes switched on and not
                    // yet off.
                    stimulusNotes.erase (stimulusNotes.begin() + (std::ptrdiff_t) index);
                }
            }
        }
    }

    {
        // Only the plug-in's processBlock is counted, not the stimulus or the checks; the counts
        // add up in processAllocations over the whole run.
        AllocationCounter::Scope counting;
        instance.processBlock (buffer, midi);
        processAllocations += counting.count();
    }

    // midi now holds what the plug-in left in it, so these checks see its output, including any
    // input events it passed through.
    checkBlock (buffer, midi, numSamples);

    for (const auto event : midi)
        midiOut.push_back ({ position + event.samplePosition, event.getMessage() });

    if (captureAudio)
    {
        const int outputs = instance.getTotalNumOutputChannels();
        const int start = audioOut.getNumSamples();
        // The capture grows by numSamples, keeping earlier audio and clearing the new part before
        // the copy.
        audioOut.setSize (outputs, start + numSamples, true, true, false);

        for (int channel = 0; channel < outputs; ++channel)
            audioOut.copyFrom (channel, start, buffer, channel, 0, numSamples);
    }

    position += numSamples;
    // The position is advanced after the checks, so reported problems name the block's start, and
    // the play head then shows the next block's start.
    playHead.timeInSamples = position;
}

void HostedRun::render (std::int64_t numSamples, int blockSize, const std::vector<TimedMessage>& input)
{
    const auto end = position + numSamples;
    // Input positions count from runStart, the position when render was called, not from the start
    // of the run.
    const auto runStart = position;

    while (position < end)
    {
        // Full blocks come first, then a shorter last one: 1000 samples in blocks of 512 run as
        // 512 then 488.
        const int n = (int) juce::jmin ((std::int64_t) blockSize, end - position);
        juce::MidiBuffer blockInput;

        for (const auto& event : input)
        {
            // Every block scans every event. An event at 600 in the example above lands in the
            // second block at offset 88, and events outside 0 to numSamples - 1 are never sent.
            const auto at = runStart + event.position;

            if (at >= position && at < position + n)
                blockInput.addEvent (event.message, (int) (at - position));
        }

        processBlock (n, blockInput);
    }
}

void HostedRun::randomiseParameters (float fraction, bool withBypass)
{
    // At a fraction of 1 or more, every parameter changes and no gate value is drawn. Otherwise
    // each parameter changes with that probability, so 0.3 changes about three in ten.
    for (auto* parameter : automatableParameters (instance, withBypass))
        if (fraction >= 1.0f || random.nextFloat() < fraction)
            parameter->setValue (random.nextFloat());
}

void HostedRun::checkBlock (const juce::AudioBuffer<float>& audio, const juce::MidiBuffer& output, int numSamples)
{
    const auto report = [this, numSamples] (const juce::String& problem)
    {
        // Only the first 20 problems are kept; later ones are not recorded.
        if (problems.size() < maxProblemsKept)
            problems.add (problem + " (block at " + juce::String (position) + ", " + juce::String (numSamples)
                          + " samples)");
    };

    // Only output channels over the block's numSamples are checked. Each channel reports at most
    // one audio problem per block, whichever comes first.
    for (int channel = 0; channel < instance.getTotalNumOutputChannels(); ++channel)
    {
        const auto* data = audio.getReadPointer (channel);

        for (int sample = 0; sample < numSamples; ++sample)
        {
            if (! std::isfinite (data[sample]))
            {
                report ("output not finite on channel " + juce::String (channel));
                break;
            }

            // The limit is shape.maxOutputLevel, 4.0 by default: a sample of -4.5 is reported,
            // while exactly 4.0 is not.
            if (std::abs (data[sample]) > shape.maxOutputLevel)
            {
                report ("output level " + juce::String (data[sample]) + " on channel " + juce::String (channel));
                break;
            }
        }
    }

    for (const auto event : output)
    {
        // Valid offsets run from 0 to numSamples - 1. An event at numSamples, which the stimulus
        // sometimes sends, is reported if the plug-in leaves it in the buffer.
        if (event.samplePosition < 0 || event.samplePosition >= numSamples)
            report ("MIDI event at " + juce::String (event.samplePosition) + " lies outside the block");

        if (event.numBytes < 1)
            report ("empty MIDI event");
    }
}

//==============================================================================
testing::AssertionResult checkBusShape (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    const auto mainChannels = [&instance] (bool isInput)
    {
        // A side with no buses counts as 0 channels.
        return instance.getBusCount (isInput) > 0 ? instance.getChannelCountOfBus (isInput, 0) : 0;
    };

    if (mainChannels (true) != shape.inputChannels || mainChannels (false) != shape.outputChannels)
        return testing::AssertionFailure() << "main buses have " << mainChannels (true) << " in / "
                                           << mainChannels (false) << " out channels, expected "
                                           << shape.inputChannels << " / " << shape.outputChannels;

    if (instance.acceptsMidi() != shape.acceptsMidi || instance.producesMidi() != shape.producesMidi)
        return testing::AssertionFailure() << "MIDI in/out is " << instance.acceptsMidi() << "/"
                                           << instance.producesMidi() << ", expected " << shape.acceptsMidi
                                           << "/" << shape.producesMidi;

    return testing::AssertionSuccess();
}

testing::AssertionResult checkStateRoundTrip (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    HostedRun run (instance, shape);
    run.prepare (48000.0, 256);

    // The plug-in hears of parameter changes with the next processed block.
    const auto randomiseAndProcess = [&run]
    {
        run.randomiseParameters (1.0f, false);
        run.processBlock (256, {}, true);
    };

    randomiseAndProcess();

    juce::MemoryBlock first;
    instance.getStateInformation (first);
    // A saved state is restored once before the reference is taken, so the reference has itself
    // been through a restore.
    instance.setStateInformation (first.getData(), (int) first.getSize());
    run.processBlock (256, {}, true);

    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    const auto savedTexts = parameterTexts (instance);

    for (int round = 0; round < 3; ++round)
    {
        randomiseAndProcess();
        instance.setStateInformation (saved.getData(), (int) saved.getSize());
        run.processBlock (256, {}, true);

        if (const auto difference = describeDifference (savedTexts, parameterTexts (instance)); difference.isNotEmpty())
            return testing::AssertionFailure() << "after restoring a saved state, " << difference.toStdString();

        juce::MemoryBlock again;
        instance.getStateInformation (again);

        // Bytes must match exactly, not just the shown texts.
        if (again != saved)
            return testing::AssertionFailure() << "a restored state saves to different bytes";
    }

    // Garbage, handed to the host and, wrapped, to the plug-in's own reader,
    // changes nothing.
    for (const auto& garbage : garbageStates (run.random))
    {
        // Each of the eight garbage states is tried raw and wrapped, 16 restores that must all
        // leave savedTexts intact.
        for (const auto& blob : { garbage, wrapComponentState (garbage) })
        {
            instance.setStateInformation (blob.getData(), (int) blob.getSize());
            run.processBlock (256, {}, true);

            if (const auto difference = describeDifference (savedTexts, parameterTexts (instance)); difference.isNotEmpty())
                return testing::AssertionFailure() << "garbage state of " << garbage.getSize()
                                                   << " bytes changed something: " << difference.toStdString();
        }
    }

    run.release();
    return runResult (run, "state round trip");
}

testing::AssertionResult checkStateRestoration (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    HostedRun run (instance, shape);
    run.prepare (48000.0, 256);
    const auto parameters = automatableParameters (instance, false);

    for (const int seed : { 1, 3, 5 })
    {
        // The generator is seeded per round and independent of run.random, so the values do not
        // depend on earlier work.
        juce::Random random (seed);

        // Values reach the plug-in's processor with the next processed block.
        const auto setRandomValues = [&]
        {
            for (auto* parameter : parameters)
                parameter->setValue (random.nextFloat());

            run.processBlock (256, {}, true);
        };

        setRandomValues();
        std::vector<float> saved;

        for (auto* parameter : parameters)
            saved.push_back (parameter->getValue());

        juce::MemoryBlock state;
        instance.getStateInformation (state);

        setRandomValues();
        // Nothing is processed before the values are read back, so the restore itself must set
        // them.
        instance.setStateInformation (state.getData(), (int) state.getSize());

        for (size_t i = 0; i < saved.size(); ++i)
        {
            const auto value = parameters[(int) i]->getValue();

            // Values are compared exactly; the 0.1 note only grades the failure.
            if (value != saved[i])
                return testing::AssertionFailure() << std::setprecision (9) << "seed " << seed << ": \""
                                                   << parameters[(int) i]->getName (64) << "\" saved at " << saved[i]
                                                   << " reads back " << value
                                                   << (std::abs (value - saved[i]) > 0.1f ? " (beyond the validator's 0.1)" : "");
        }
    }

    run.release();
    return runResult (run, "state restoration");
}

testing::AssertionResult checkRandomParametersWhileProcessing (juce::AudioPluginInstance& instance,
                                                               const ProductShape& shape)
{
    HostedRun run (instance, shape);
    run.prepare (48000.0, 512);

    for (int block = 0; block < 300; ++block)
    {
        // Every tenth block changes everything; the others change each parameter with a 30%
        // chance.
        run.randomiseParameters (block % 10 == 0 ? 1.0f : 0.3f);
        run.processBlock (1 + run.random.nextInt (512), {}, true);
    }

    // A host may automate from another thread while its audio thread runs.
    std::atomic<bool> stop { false };
    // The thread is joined before the function returns, so the references it captures stay valid.
    std::thread automation ([&instance, &stop]
    {
        juce::Random random (0x41727031);

        const auto parameters = automatableParameters (instance, true);

        while (! stop.load())
        {
            for (auto* parameter : parameters)
                parameter->setValue (random.nextFloat());

            std::this_thread::yield();
        }
    });

    for (int block = 0; block < 300; ++block)
        run.processBlock (1 + run.random.nextInt (512), {}, true);

    // The thread is stopped and joined before release, so no write races with releaseResources.
    stop = true;
    automation.join();

    run.release();
    return runResult (run, "random parameters while processing");
}

testing::AssertionResult checkSampleRatesAndBlockSizes (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    HostedRun run (instance, shape);

    for (const auto sampleRate : validatorSampleRates)
    {
        for (const auto blockSize : validatorBlockSizes)
        {
            run.prepare (sampleRate, blockSize);
            run.randomiseParameters (0.5f);

            // Enough blocks to cover a few steps of a fast rhythm, but few
            // enough that single-sample blocks stay quick.
            const auto total = juce::jmax ((std::int64_t) blockSize * 3, (std::int64_t) (sampleRate * 0.02));

            // The loop stops once done reaches total. For example, 44100 Hz with blocks of 67 runs
            // max(201, 882) = 882 samples or a little more.
            for (std::int64_t done = 0, block = 0; done < total; ++block)
            {
                // Hosts may hand over fewer samples than prepared.
                const int n = (block % 3 == 2) ? 1 + run.random.nextInt (blockSize) : blockSize;
                run.processBlock (n, {}, true);
                done += n;
            }

            run.release();

            // Problems accumulate across configurations, so this labels the configuration where
            // the first one appeared.
            if (! run.problems.isEmpty())
                return runResult (run, "at " + juce::String (sampleRate) + " Hz, blocks of " + juce::String (blockSize));
        }
    }

    return testing::AssertionSuccess();
}

testing::AssertionResult checkRepeatedPrepareRelease (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    HostedRun run (instance, shape);

    for (int cycle = 0; cycle < 12; ++cycle)
    {
        // A random listed rate is paired with a size from 64 to 1024.
        const auto sampleRate = validatorSampleRates[(size_t) run.random.nextInt ((int) std::size (validatorSampleRates))];
        const auto blockSize = 64 << run.random.nextInt (5);

        run.prepare (sampleRate, blockSize);

        for (int block = 0; block < 6; ++block)
            run.processBlock (blockSize, {}, true);

        // Some hosts prepare again without releasing first.
        if (cycle % 3 == 2)
        {
            // On cycles 2, 5, 8 and 11, the rate changes and the size doubles without a release in
            // between.
            run.prepare (sampleRate == 48000.0 ? 44100.0 : 48000.0, blockSize * 2);

            for (int block = 0; block < 3; ++block)
                run.processBlock (blockSize * 2, {}, true);
        }

        run.release();

        // Cycles 1, 5 and 9 call release twice in a row.
        if (cycle % 4 == 1)
            run.release();
    }

    return runResult (run, "repeated prepare and release");
}

testing::AssertionResult checkEditorOpenClose (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    if (! instance.hasEditor())
        return testing::AssertionFailure() << "the plug-in reports no editor";

    TestX11::forgiveXErrors();

    for (int round = 0; round < 3; ++round)
    {
        // The unique_ptr owns and deletes the editor each round.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

        if (editor == nullptr)
            return testing::AssertionFailure() << "no editor was created";

        editor->setVisible (true);
        editor->addToDesktop (0);
        // The loop gets 120 ms to show the window before its size is checked.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (120);

        if (editor->getWidth() <= 0 || editor->getHeight() <= 0)
            return testing::AssertionFailure() << "the editor has no size";

        // Height is compared only when a width is expected.
        if (shape.editorWidth > 0 && (editor->getWidth() != shape.editorWidth || editor->getHeight() != shape.editorHeight))
            return testing::AssertionFailure() << "the editor is " << editor->getWidth() << " x " << editor->getHeight()
                                               << ", expected " << shape.editorWidth << " x " << shape.editorHeight;

        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    }

    return testing::AssertionSuccess();
}

testing::AssertionResult checkProcessingWithoutPlayHead (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    HostedRun run (instance, shape);
    // This must come before prepare, which applies it.
    run.attachPlayHead = false;
    run.prepare (44100.0, 256);

    for (int block = 0; block < 200; ++block)
        run.processBlock (256, {}, true);

    run.release();
    return runResult (run, "processing without a play head");
}

testing::AssertionResult checkExportsOnlyEntryPoints (const juce::File& moduleBinary)
{
    // RTLD_NOW fails the open on unresolved symbols, and RTLD_LOCAL keeps the module's symbols
    // private to this handle.
    auto* module = ::dlopen (moduleBinary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
        return testing::AssertionFailure() << "cannot open " << moduleBinary.getFullPathName() << ": " << ::dlerror();

    auto result = testing::AssertionSuccess();

    for (const auto* entry : { "GetPluginFactory", "ModuleEntry", "ModuleExit" })
        if (::dlsym (module, entry) == nullptr)
            result = testing::AssertionFailure() << "missing entry point " << entry;

    // Finding this JUCE symbol means the library's symbols are exported.
    if (::dlsym (module, "_ZN4juce14MessageManager11getInstanceEv") != nullptr)
        result = testing::AssertionFailure() << "the bundle exports JUCE's own symbols";

    ::dlclose (module);
    return result;
}

testing::AssertionResult checkAllValidatorRules (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    using Check = testing::AssertionResult (*) (juce::AudioPluginInstance&, const ProductShape&);

    // The checks run in a fixed order on the same instance and stop at the first failure; the
    // exports check is not included.
    for (const Check check : { checkBusShape, checkStateRoundTrip, checkStateRestoration, checkRandomParametersWhileProcessing,
                               checkSampleRatesAndBlockSizes, checkRepeatedPrepareRelease,
                               checkEditorOpenClose, checkProcessingWithoutPlayHead })
        if (auto result = check (instance, shape); ! result)
            return result;

    return testing::AssertionSuccess();
}
} // namespace kelvora::hosted
