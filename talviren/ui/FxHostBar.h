#pragma once

#include "services/plugins/HostGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The console's row for the plug-in host: a chain box, a box of the known
    plug-ins, "Scan FX", "Reload Cache", "Load FX" and "Clear FX", and a
    status label. It drives the host and writes what happened to the label.

    A scan runs on the host's own scan thread, which the host stops and
    joins before it goes, so closing the console or quitting during a scan
    is safe; its result reaches the bar only while the bar exists. While a
    scan runs (this bar's, or one an earlier console started) the buttons
    that would race it are disabled: a second scan, a cache reload and a
    plug-in load.

    When the host had to set one of its files aside (an unreadable plug-in
    cache or dead-man's-pedal file), the status label says so once: on the
    first timer tick after the host noticed, after a cache reload, or after
    the scan's own text. Message thread only. */
class FxHostBar
{
public:
    /** The controls of the row, owned by the console. */
    struct Controls
    {
        juce::ComboBox& chainBox;
        juce::ComboBox& pluginBox;
        juce::TextButton& scanButton;
        juce::TextButton& reloadCacheButton;
        juce::TextButton& loadFxButton;
        juce::TextButton& clearFxButton;
        juce::Label& statusLabel;
        /** Copy of the host's known plug-ins at the last refresh; item id n of pluginBox is entry n - 1. */
        juce::Array<juce::PluginDescription>& choices;
    };

    FxHostBar (HostGraph& host, Controls controls);

    /** Refills the plug-in box from the host's known plug-ins and selects
        the first; with none it shows "No scanned FX". A plug-in refused by
        its test before first use is marked: "Name [FORMAT] (crashed when
        tested)". */
    void refreshChoices();

    /** Scan FX: scans the formats' folders on the host's scan thread. */
    void runScan();

    /** Reload Cache: replaces the known list with the cache file's. */
    void reloadCache();

    /** Load FX: loads the plug-in shown selected, by its identifier, into
        the selected chain. The label says when the plug-in is being tested
        before its first use ("Testing Name [FORMAT] before its first use…
        → chain"); a plug-in refused by its test is marked in the box. */
    void loadSelected();

    /** Clear FX: empties the selected chain. */
    void clearSelectedChain();

    /** Keeps the buttons in step with a scan running in the host (the
        console's timer calls it). */
    void update();

    /** What a scan's result is shown as: while candidates remain, "Scanned
        48 of 142 • press Scan FX to continue"; once a pass is through,
        "Scanned VST3, LV2 • known FX: N" and " • blacklisted: M" when any are. */
    static juce::String scanText (const HostGraph::ScanResult& result);

    /** A plug-in's item in the plug-in box: "Name [FORMAT]". */
    static juce::String itemText (const juce::PluginDescription& description);

    /** Whether a scan started here has not reported yet. */
    bool isScanPending() const noexcept { return scanPending; }

    /** Whether a load started here has not reported yet. */
    bool isLoadPending() const noexcept { return loadPending; }

private:
    void scanFinished (const HostGraph::ScanResult& result);
    void loadFinished (bool ok, const juce::String& message);
    void setStatus (const juce::String& text);
    juce::String markedItemText (const juce::PluginDescription& description) const;
    void refreshMarks();
    void updateButtons();
    static juce::String withNotice (const juce::String& text, const juce::String& notice);

    HostGraph& host;
    Controls c;
    bool scanPending = false;
    bool loadPending = false;
    bool hostWasScanning = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FxHostBar)
    JUCE_DECLARE_NON_COPYABLE (FxHostBar)
};
