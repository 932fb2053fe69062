// Sweeps real plug-ins through Kelvora Talviren's effect chains: every LV2
// plug-in of the Debian packages the suite installs, or of those named with
// --package (their effects, and the generators and MIDI plug-ins a chain
// refuses), and the VST3 bundles named on the command line. Each plug-in is loaded into deck A's chain of
// a playing engine, run through blocks of 1 to 2048 samples and a change of
// rate, replaced, its state saved and restored, and cleared; the output must
// stay made of numbers and the chain must allocate nothing on the audio
// thread beyond what the plug-in allocates itself.
//
// The plug-ins run in child processes of this program, several side by
// side, a batch per child: a plug-in that crashes or hangs ends its child
// only, is reported by name, and the rest of its batch runs in a new child.
//
//   talviren_plugin_sweep [--jobs N] [--batch N] [--every K] [--include TEXT]...
//                         [--only TEXT]... [--timeout S] [--vst3 BUNDLE]...
//                         [--package DEBIAN-PACKAGE]...
//
// prints a table per package and lists every plug-in with its outcome; exit status 0 when nothing crashed, hung or failed. --every K
// sweeps every K-th LV2 plug-in only (a sample), plus those whose name or
// identifier holds an --include text; --only keeps just the plug-ins that
// match. Children are started as
//   talviren_plugin_sweep --run FORMAT|IDENTIFIER...
//
// The parent's work is in SweepParent (candidates from SweepCandidates,
// tables from SweepReport), the child's in SweepChild (its engine rig in
// SweepEngine); SweepProtocol.h holds the lines they exchange.

#include "SweepChild.h"
#include "SweepParent.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdlib>

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() > 0 && args[0] == "--run")
    {
        args.remove (0);
        return PluginSweep::runChild (args);
    }

    // Children keep their plug-in lists and settings in a folder of the sweep's own.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvora-sweep-home", "");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto status = PluginSweep::runParent (args, self);
    home.deleteRecursively();
    return status;
}
