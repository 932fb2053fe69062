// The pieces the products' bus-layout rules are built from, each over a
// table of layouts (a bus missing from a layout reads as disabled).

#include "common/ProcessorChecks.h"
#include "shared/BusLayoutRules.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;
using ProcessorChecks::layout;
namespace Rules = kelvora::BusLayoutRules;

// Each row is one layout checked three ways; a verdict column is true where that rule accepts the
// layout.
struct Case
{
    const char* name;
    juce::AudioProcessor::BusesLayout layouts;
    bool monoOrStereo;  ///< verdict of mainOutputMatchesInput with MainWidth::monoOrStereo
    bool anyEnabled;    ///< verdict of mainOutputMatchesInput with MainWidth::anyEnabled
    bool sidechainOk;   ///< verdict of optionalInputIsMonoOrStereo at bus 1
};
} // namespace

TEST (BusLayoutRules, MonoOrStereoSets)
{
    EXPECT_TRUE (Rules::isMonoOrStereo (Set::mono()));
    EXPECT_TRUE (Rules::isMonoOrStereo (Set::stereo()));
    // A disabled set fails here, yet optionalInputIsMonoOrStereo accepts a disabled bus, so that
    // rule admits the disabled case on its own.
    EXPECT_FALSE (Rules::isMonoOrStereo (Set::disabled()));
    EXPECT_FALSE (Rules::isMonoOrStereo (Set::quadraphonic()));
    EXPECT_FALSE (Rules::isMonoOrStereo (Set::create5point1()));
    // Two discrete channels are not the stereo set: the check compares channel sets, not channel
    // counts.
    EXPECT_FALSE (Rules::isMonoOrStereo (Set::discreteChannels (2)));
}

TEST (BusLayoutRules, MainBusesAndOptionalSidechainOverATable)
{
    const auto off = Set::disabled();
    // As the rows read, monoOrStereo holds only when both main buses are the same mono or stereo
    // set. anyEnabled also takes quad to quad, and a missing or disabled main bus fails both.
    // sidechainOk turns false only when bus 1 is enabled and neither mono nor stereo, as with 5.1
    // or quad. The 5.1 sidechain row keeps its main verdicts true, so the main rule ignores bus 1.
    const Case cases[] = {
        { "mono to mono", layout ({ Set::mono() }, { Set::mono() }), true, true, true },
        { "stereo to stereo", layout ({ Set::stereo() }, { Set::stereo() }), true, true, true },
        { "mono to stereo", layout ({ Set::mono() }, { Set::stereo() }), false, false, true },
        { "stereo to mono", layout ({ Set::stereo() }, { Set::mono() }), false, false, true },
        { "quad to quad", layout ({ Set::quadraphonic() }, { Set::quadraphonic() }), false, true, true },
        { "5.1 to stereo", layout ({ Set::create5point1() }, { Set::stereo() }), false, false, true },
        { "disabled to stereo", layout ({ off }, { Set::stereo() }), false, false, true },
        { "disabled to disabled", layout ({ off }, { off }), false, false, true },
        { "no input bus", layout ({}, { Set::stereo() }), false, false, true },
        { "no output bus", layout ({ Set::stereo() }, {}), false, false, true },
        { "no buses", layout ({}, {}), false, false, true },
        { "stereo sidechain", layout ({ Set::stereo(), Set::stereo() }, { Set::stereo() }), true, true, true },
        { "mono sidechain", layout ({ Set::mono(), Set::mono() }, { Set::mono() }), true, true, true },
        { "disabled sidechain", layout ({ Set::stereo(), off }, { Set::stereo() }), true, true, true },
        { "5.1 sidechain", layout ({ Set::stereo(), Set::create5point1() }, { Set::stereo() }), true, true, false },
        { "quad sidechain, quad main", layout ({ Set::quadraphonic(), Set::quadraphonic() }, { Set::quadraphonic() }), false, true, false },
        { "third bus not looked at", layout ({ Set::stereo(), Set::mono(), Set::create5point1() }, { Set::stereo() }), true, true, true },
    };

    // Each check streams the row name, so a failure points to the layout that caused it.
    for (const auto& c : cases)
    {
        // The two MainWidth verdicts differ only in the quad rows, where matching widths are
        // accepted under anyEnabled without being mono or stereo.
        EXPECT_EQ (Rules::mainOutputMatchesInput (c.layouts, Rules::MainWidth::monoOrStereo), c.monoOrStereo) << c.name;
        EXPECT_EQ (Rules::mainOutputMatchesInput (c.layouts, Rules::MainWidth::anyEnabled), c.anyEnabled) << c.name;
        EXPECT_EQ (Rules::optionalInputIsMonoOrStereo (c.layouts, 1), c.sidechainOk) << c.name;
    }
}

TEST (BusLayoutRules, OptionalMainInput)
{
    // The main input as an optional bus: absent, disabled, mono or stereo.
    EXPECT_TRUE (Rules::optionalInputIsMonoOrStereo (layout ({}, { Set::stereo() }), 0));
    // An absent bus 0 passes just like a disabled one. The optional rule rejects only an enabled
    // set that is neither mono nor stereo.
    EXPECT_TRUE (Rules::optionalInputIsMonoOrStereo (layout ({ Set::disabled() }, { Set::stereo() }), 0));
    EXPECT_TRUE (Rules::optionalInputIsMonoOrStereo (layout ({ Set::mono() }, { Set::stereo() }), 0));
    EXPECT_FALSE (Rules::optionalInputIsMonoOrStereo (layout ({ Set::quadraphonic() }, { Set::stereo() }), 0));
}
