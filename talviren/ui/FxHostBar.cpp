#include "ui/FxHostBar.h"

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}
} // namespace

FxHostBar::FxHostBar (HostGraph& hostToDrive, Controls controls)
    : host (hostToDrive), c (controls)
{
    c.pluginBox.setTextWhenNothingSelected ("No scanned FX");
    hostWasScanning = host.isScanning();
    updateButtons();
}

juce::String FxHostBar::itemText (const juce::PluginDescription& description)
{
    return description.name + " [" + description.pluginFormatName + "]";
}

juce::String FxHostBar::scanText (const HostGraph::ScanResult& result)
{
    const auto bullet = utf8 (" \xe2\x80\xa2 ");

    // More candidates wait: say how far this pass through them has come.
    if (result.remainingCandidates() > 0)
        return "Scanned " + juce::String (result.scannedCandidates) + " of " + juce::String (result.totalCandidates)
             + bullet + "press Scan FX to continue";

    auto text = "Scanned " + result.formats.joinIntoString (", ") + bullet + "known FX: " + juce::String (result.plugins.size());

    if (! result.failedFiles.isEmpty())
        text << bullet << "blacklisted: " << result.failedFiles.size();

    return text;
}

void FxHostBar::setStatus (const juce::String& text)
{
    c.statusLabel.setText (text, juce::dontSendNotification);
}

juce::String FxHostBar::markedItemText (const juce::PluginDescription& description) const
{
    const auto mark = host.trialMark (description);
    return mark.isEmpty() ? itemText (description) : itemText (description) + " (" + mark + ")";
}

void FxHostBar::refreshChoices()
{
    c.choices = host.knownPlugins.getTypes();
    c.pluginBox.clear (juce::dontSendNotification);

    for (int i = 0; i < c.choices.size(); ++i)
        c.pluginBox.addItem (markedItemText (c.choices.getReference (i)), i + 1);

    if (! c.choices.isEmpty())
        c.pluginBox.setSelectedId (1, juce::dontSendNotification);
}

void FxHostBar::refreshMarks()
{
    // In place: the selection stays where the performer left it. (A combo
    // box counts its item as unselected once the item's text differs from
    // the text it shows, so the selection is shown again.)
    const auto selected = c.pluginBox.getSelectedId();

    for (int i = 0; i < c.choices.size(); ++i)
    {
        const auto text = markedItemText (c.choices.getReference (i));

        if (c.pluginBox.getItemText (i) != text)
            c.pluginBox.changeItemText (i + 1, text);
    }

    if (selected != 0)
        c.pluginBox.setSelectedId (selected, juce::dontSendNotification);
}

void FxHostBar::updateButtons()
{
    const bool scanning = scanPending || host.isScanning();
    c.scanButton.setEnabled (! scanning);
    c.reloadCacheButton.setEnabled (! scanning);
    c.loadFxButton.setEnabled (! scanning && ! loadPending);
}

juce::String FxHostBar::withNotice (const juce::String& text, const juce::String& notice)
{
    return notice.isEmpty() ? text : text + utf8 (" \xe2\x80\xa2 ") + notice;
}

void FxHostBar::update()
{
    const bool scanning = host.isScanning();

    // A scan that an earlier console started has ended: show what it found.
    if (hostWasScanning && ! scanning && ! scanPending)
        refreshChoices();

    hostWasScanning = scanning;

    // A file the host set aside (at its start, say), told once; a scan's
    // notices come with its result.
    if (! scanning && ! scanPending)
        if (const auto notice = host.takeFileNotice(); notice.isNotEmpty())
            setStatus (notice);

    updateButtons();
}

void FxHostBar::runScan()
{
    if (scanPending)
        return;

    if (host.isScanning())
    {
        setStatus ("FX scan could not start: another scan is running");
        updateButtons();
        return;
    }

    setStatus (utf8 ("Scanning FX defaults\xe2\x80\xa6"));
    scanPending = true;
    updateButtons();

    const bool started = host.startScan ([bar = juce::WeakReference<FxHostBar> (this)] (HostGraph::ScanResult result)
    {
        if (auto* self = bar.get())
            self->scanFinished (result);
    });

    if (! started)
    {
        scanPending = false;
        setStatus ("FX scan could not start: another scan is running");
        updateButtons();
    }
}

void FxHostBar::scanFinished (const HostGraph::ScanResult& result)
{
    scanPending = false;
    refreshChoices();
    setStatus (withNotice (scanText (result), host.takeFileNotice()));
    updateButtons();
}

void FxHostBar::reloadCache()
{
    if (scanPending || host.isScanning())
        return;

    const bool ok = host.loadCache();
    refreshChoices();

    // An unreadable cache is not a missing one: say what became of it.
    const auto notice = host.takeFileNotice();
    setStatus (notice.isNotEmpty() ? notice : (ok ? "Reloaded FX cache" : "No FX cache found yet"));
}

void FxHostBar::loadSelected()
{
    const auto chainId = c.chainBox.getSelectedId();
    const auto index = c.pluginBox.getSelectedId() - 1;

    if ((unsigned) index >= (unsigned) c.choices.size())
    {
        setStatus ("Pick an FX plugin first");
        return;
    }

    if (loadPending || scanPending || host.isScanning())
        return;

    loadPending = true;
    updateButtons();

    const auto& description = c.choices.getReference (index);

    // A plug-in's first load waits for its test, which can take a while.
    if (host.willTestBeforeLoading (description))
        setStatus ("Testing " + itemText (description) + " before its first use" + utf8 ("\xe2\x80\xa6 \xe2\x86\x92 ")
                   + c.chainBox.getText());
    else
        setStatus ("Loading " + c.pluginBox.getText() + utf8 (" \xe2\x86\x92 ") + c.chainBox.getText());

    // The plug-in the box shows, by its identifier: the host's list may have
    // changed since the box was filled (a reload, a scan from elsewhere).
    const auto identifier = description.createIdentifierString();

    host.loadKnownPluginToChainAsync (chainId - 1, identifier, [bar = juce::WeakReference<FxHostBar> (this)] (bool ok, const juce::String& message)
    {
        // Whatever thread the host answers on, the answer is shown on the
        // message thread, and only while the bar exists.
        juce::MessageManager::callAsync ([bar, ok, message]
        {
            if (auto* self = bar.get())
                self->loadFinished (ok, message);
        });
    });
}

void FxHostBar::loadFinished (bool ok, const juce::String& message)
{
    loadPending = false;
    refreshMarks();
    updateButtons();
    setStatus ((ok ? "Loaded: " : "FX load failed: ") + message);
}

void FxHostBar::clearSelectedChain()
{
    const auto chainId = c.chainBox.getSelectedId();

    if (chainId >= 1 && chainId <= EffectChains::numChains)
        host.initialiseGraph (host.chains[(size_t) (chainId - 1)]);

    setStatus ("Cleared " + c.chainBox.getText());
}
