#include "ui/DeckStatusLines.h"

#include "ui/ConsoleLookAndFeel.h"
#include "ui/ConsoleStatusText.h"

DeckStatusLines::DeckStatusLines (MainPluginProcessor& p, StemProvider& stemProvider)
    : processor (p), stemStatus (stemProvider)
{
}

void DeckStatusLines::show (juce::Label& label, const juce::String& whole, const std::function<juce::String()>& fitted)
{
    if (label.getTooltip() == whole)
        return;

    label.setTooltip (whole);
    label.setText (fitted(), juce::dontSendNotification);
}

void DeckStatusLines::refresh (int deck, juce::Label& statusLabel, juce::Label& stemsLabel)
{
    const auto inputs = ConsoleStatusText::readDeck (processor, deck);
    const auto line = ConsoleStatusText::deckStatus (inputs, processor.warpEngine);
    const auto fits = [&] (const juce::String& text) { return ConsoleLookAndFeel::labelTextFits (statusLabel, text); };

    // What the deck's latest load has to tell (it failed, or its file was
    // cut short) leads the line while it lasts: a failed load leaves the
    // old track playing, which looks like success unless the line says so.
    const auto notice = processor.deckLoadNotice (deck, juce::Time::getMillisecondCounterHiRes());

    if (notice.isEmpty())
    {
        show (statusLabel, line.full, [&] { return line.shortened (fits); });
    }
    else
    {
        const auto& bullet = ConsoleStatusText::bullet();

        show (statusLabel, notice + bullet + line.full, [&]
        {
            const auto withLine = notice + bullet + line.shortened ([&] (const juce::String& text) { return fits (notice + bullet + text); });
            return fits (withLine) ? withLine : ConsoleStatusText::elided (notice, fits);
        });
    }

    const auto fullMix = processor.decks[(size_t) deck].loadSlot (0);
    const auto path = fullMix != nullptr ? fullMix->path : juce::String();

    // Until the first look at a new source has finished, the line keeps what it showed.
    if (const auto found = stemStatus.statusFor (deck, path))
    {
        const auto stems = ConsoleStatusText::stemsLine (found->status, found->sourceExists);

        show (stemsLabel, stems, [&]
        {
            return ConsoleStatusText::elided (stems, [&] (const juce::String& text)
                                              { return ConsoleLookAndFeel::labelTextFits (stemsLabel, text); });
        });
    }
}
