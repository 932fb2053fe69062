// GoogleTest entry point for every Kelvora test executable: isolates HOME in
// a fresh temporary folder (JUCE's user data and settings live under it) and
// keeps JUCE's message manager alive for the whole run.

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    std::string homeTemplate = "/tmp/kelvora-test-home-XXXXXX";

    if (const char* home = ::mkdtemp (homeTemplate.data()))
        ::setenv ("HOME", home, 1);

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (homeTemplate).deleteRecursively();
    return result;
}
