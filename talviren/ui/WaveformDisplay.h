#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>

/** The panel at the top of a deck strip: the deck's title and an overview of
    the deck's full mix, and a target for audio files dragged onto it. The
    file is opened and read on the thumbnail cache's thread, so neither a
    slow disk nor a long file blocks the message thread; progress arrives as
    change messages that repaint the panel. Message thread only. */
class WaveformDisplay : public juce::Component,
                        public juce::FileDragAndDropTarget,
                        public juce::ChangeListener
{
public:
    /** Source samples per thumbnail sample. */
    static constexpr int samplesPerThumbnailSample = 512;

    /** @param formatManager  formats the thumbnail reads; must outlive the panel
        @param cache          thumbnail cache and reading thread; must outlive the panel
        @param title          caption, e.g. "DECK A" */
    WaveformDisplay (juce::AudioFormatManager& formatManager, juce::AudioThumbnailCache& cache, juce::String title);
    ~WaveformDisplay() override;

    /** Shows the overview of @p file. The file already shown does nothing;
        another file clears the overview at once and shows its own once it
        has been opened off the message thread; a missing file or a folder
        leaves the overview clear (the drop hint shows). */
    void setFile (const juce::File& file);

    /** The file the overview is of (empty before the first setFile). */
    const juce::File& getFile() const noexcept { return loadedFile; }

    /** The caption. */
    const juce::String& getTitle() const noexcept { return title; }

    /** Whether the thumbnail holds a readable source with a length. */
    bool hasOverview() const { return thumbnail.getTotalLength() > 0.0; }

    /** True for a path whose extension is one of ".wav", ".aif", ".aiff",
        ".flac" and ".mp3", in any letter case. */
    static bool isAcceptedAudioPath (const juce::String& path);

    /** The first path of @p paths with an accepted extension; an empty
        string when there is none. */
    static juce::String firstAcceptedPath (const juce::StringArray& paths);

    void paint (juce::Graphics&) override;

    /** True when at least one of the paths is an accepted audio file. */
    bool isInterestedInFileDrag (const juce::StringArray& files) override;

    /** Hands the first accepted audio file of the drop to onFileDropped. The
        panel itself keeps what it shows: the console points it at the file
        once the deck holds it, so a file that fails to load never shows. */
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Repaints as the thumbnail reports reading progress. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Called with the dropped file; may be empty. */
    std::function<void (const juce::File&)> onFileDropped;

private:
    /** Opens the newest requested file on the thumbnail cache's thread and
        hands its reader to the panel on the message thread. */
    class ReaderOpener;

    void readerOpened (juce::uint32 request, const juce::File& file, std::unique_ptr<juce::AudioFormatReader> reader);

    juce::AudioFormatManager& formats;
    juce::AudioThumbnailCache& thumbnailCache;
    juce::AudioThumbnail thumbnail;
    juce::String title;
    juce::File loadedFile;
    juce::uint32 currentRequest = 0;
    std::unique_ptr<ReaderOpener> opener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformDisplay)
};
