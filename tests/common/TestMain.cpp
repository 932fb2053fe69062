// GoogleTest entry point for every Kelvora test executable: isolates HOME and
// TMPDIR in a fresh temporary folder (JUCE's user data, settings and temporary
// files live under it, so test processes running in parallel never share a
// scratch folder), ignores SIGPIPE as a plug-in host does, and keeps JUCE's
// message manager alive for the whole run.

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    std::string homeTemplate = "/tmp/kelvora-test-home-XXXXXX";

    if (const char* home = ::mkdtemp (homeTemplate.data()))
    {
        ::setenv ("HOME", home, 1);

        const auto tmp = std::string (home) + "/tmp";

        if (::mkdir (tmp.c_str(), 0700) == 0)
            ::setenv ("TMPDIR", tmp.c_str(), 1);
    }

    // Hosted plug-ins and outside programs talk over pipes; a peer that goes
    // away must not end the whole test run.
    std::signal (SIGPIPE, SIG_IGN);

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (homeTemplate).deleteRecursively();
    return result;
}
