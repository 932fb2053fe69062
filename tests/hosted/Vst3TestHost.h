#pragma once

/*  A small headless VST3 host for tests: loads a built bundle through JUCE's
    VST3PluginFormat, runs it block by block the way a host does, and offers
    the checks a strict third-party plug-in validator performs. Nothing in it
    knows a particular product; what differs between products is passed in a
    ProductShape.

    Typical use in a product's hosted test (see kelvora_add_hosted_test in
    tests/hosted/CMakeLists.txt, which defines KELVORA_HOSTED_BUNDLE_PATH):

        juce::String error;
        auto plugin = kelvora::hosted::loadBundle (KELVORA_HOSTED_BUNDLE_PATH, 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;

        kelvora::hosted::ProductShape shape;
        shape.inputChannels = 2;            // main input bus (0: none)
        shape.outputChannels = 2;           // main output bus (0: none)
        shape.acceptsMidi = true;           // the stimulus sends notes
        shape.producesMidi = false;         // MIDI output is checked when true
        shape.editorWidth = 620;            // expected editor size (0: not checked)
        shape.editorHeight = 430;

        EXPECT_TRUE (kelvora::hosted::checkBusShape (*plugin, shape));
        EXPECT_TRUE (kelvora::hosted::checkAllValidatorRules (*plugin, shape));

    For product-specific checks, HostedRun renders through the instance with
    a controllable play head and collects output audio and MIDI with absolute
    sample positions:

        kelvora::hosted::HostedRun run (*plugin, shape);
        run.playHead.bpm = 120.0;           // std::nullopt: no tempo reported
        run.prepare (48000.0, 256);
        run.render (48000, 256, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } });
        // run.midiOut: every output event with its absolute sample position
        // run.audioOut: the output audio (when run.captureAudio is true)
        // run.problems: anything a block check found (empty when all is well)
        run.release();

    Every check returns a testing::AssertionResult: use it in EXPECT_TRUE.
    Each check prepares the plug-in itself and leaves it released. All calls
    run on the test's (message) thread, as a host's would.

    The pieces, each in a header of its own: ProductShape, TimedMessage,
    TestPlayHead, HostedRun, the bundle loading (Vst3Bundle.h) and the
    validator's checks (StateChecks.h, ProcessingChecks.h,
    ValidatorChecks.h). Include this header for all of them.
*/

#include "hosted/HostedRun.h"
#include "hosted/ProcessingChecks.h"
#include "hosted/ProductShape.h"
#include "hosted/StateChecks.h"
#include "hosted/TestPlayHead.h"
#include "hosted/TimedMessage.h"
#include "hosted/ValidatorChecks.h"
#include "hosted/Vst3Bundle.h"
