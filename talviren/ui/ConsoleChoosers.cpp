#include "ui/ConsoleChoosers.h"

ConsoleChoosers::ConsoleChoosers()
    : presenter ([] (juce::FileChooser& chooser, int flags, std::function<void (const juce::File&)> done)
                 {
                     chooser.launchAsync (flags, [done = std::move (done)] (const juce::FileChooser& shown)
                                          { done (shown.getResult()); });
                 })
{
}

bool ConsoleChoosers::launch (juce::FileChooser& chooser, int flags, ResultHandler onResult)
{
    if (open)
        return false;

    open = true;

    // The callback lives inside the chooser, which the console owns, so it
    // never runs once the console (and this object) is gone.
    presenter (chooser, flags, [this, handler = std::move (onResult)] (const juce::File& result)
    {
        open = false;

        if (handler)
            handler (result);

        // A question the result raised keeps it open until it is answered.
        if (! open && onClosed != nullptr)
            onClosed();
    });

    return true;
}

void ConsoleChoosers::finishQuestion()
{
    open = false;

    if (onClosed != nullptr)
        onClosed();
}
