/*
 * Checks of what a hosted plug-in declares and exposes: the main-bus channel counts and MIDI flags
 * against the expected shape, an editor opened and closed on the desktop three times, and the
 * symbols a module binary exports. checkAllValidatorRules runs the bus, state, processing and
 * editor checks in a fixed order on one instance and returns the first failure.
 */
#include "hosted/ValidatorChecks.h"

#include "common/ForgivingXErrors.h"

#include <dlfcn.h>
#include <memory>

namespace kelvora::hosted
{
testing::AssertionResult checkBusShape (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    const auto mainChannels = [&instance] (bool isInput)
    {
        // Bus 0 is the main bus. A side with no buses counts as 0 channels, which matches a shape
        // that gives 0 for that side.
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

testing::AssertionResult checkEditorOpenClose (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    if (! instance.hasEditor())
        return testing::AssertionFailure() << "the plug-in reports no editor";

    TestX11::forgiveXErrors();

    for (int round = 0; round < 3; ++round)
    {
        // The unique_ptr owns the editor, so reset() below deletes it and the next round creates a
        // new one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

        if (editor == nullptr)
            return testing::AssertionFailure() << "no editor was created";

        editor->setVisible (true);
        editor->addToDesktop (0);
        // The message loop gets 120 ms to put the window on screen before its size is read.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (120);

        if (editor->getWidth() <= 0 || editor->getHeight() <= 0)
            return testing::AssertionFailure() << "the editor has no size";

        // Only editorWidth gates this check; once it is above zero, the width and the height must
        // both match.
        if (shape.editorWidth > 0 && (editor->getWidth() != shape.editorWidth || editor->getHeight() != shape.editorHeight))
            return testing::AssertionFailure() << "the editor is " << editor->getWidth() << " x " << editor->getHeight()
                                               << ", expected " << shape.editorWidth << " x " << shape.editorHeight;

        editor.reset();
        // The message loop gets 30 ms to handle the window's teardown before the next round opens
        // another.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    }

    return testing::AssertionSuccess();
}

testing::AssertionResult checkExportsOnlyEntryPoints (const juce::File& moduleBinary)
{
    // RTLD_NOW resolves every undefined symbol at open, so unresolved dependencies fail here.
    // RTLD_LOCAL keeps the module's symbols out of the global lookup.
    auto* module = ::dlopen (moduleBinary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
        return testing::AssertionFailure() << "cannot open " << moduleBinary.getFullPathName() << ": " << ::dlerror();

    auto result = testing::AssertionSuccess();

    // dlsym finds only symbols the module exports, so a null result means that entry point is not
    // exported.
    for (const auto* entry : { "GetPluginFactory", "ModuleEntry", "ModuleExit" })
        if (::dlsym (module, entry) == nullptr)
            result = testing::AssertionFailure() << "missing entry point " << entry;

    // A single JUCE symbol stands for the library: if dlsym finds it, JUCE is exported along with
    // the entry points.
    if (::dlsym (module, "_ZN4juce14MessageManager11getInstanceEv") != nullptr)
        result = testing::AssertionFailure() << "the bundle exports JUCE's own symbols";

    ::dlclose (module);
    return result;
}

testing::AssertionResult checkAllValidatorRules (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    using Check = testing::AssertionResult (*) (juce::AudioPluginInstance&, const ProductShape&);

    // The checks share one instance, so parameters and state left by one carry into the next, and
    // the editor check runs after all processing. The loop returns at the first failure.
    for (const Check check : { checkBusShape, checkStateRoundTrip, checkStateRestoration, checkRandomParametersWhileProcessing,
                               checkSampleRatesAndBlockSizes, checkRepeatedPrepareRelease,
                               checkEditorOpenClose, checkProcessingWithoutPlayHead })
        if (auto result = check (instance, shape); ! result)
            return result;

    return testing::AssertionSuccess();
}
} // namespace kelvora::hosted
