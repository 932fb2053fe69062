/*
 * Shows a waveform overview of one audio file in a panel and accepts audio files dropped onto it.
 * setFile clears the thumbnail and passes the file, tagged with a new request number, to a
 * ReaderOpener registered on the thumbnail cache's time-slice thread. The opener creates the
 * reader there and posts it back through callAsync to readerOpened, which discards any reply whose
 * number is no longer current. The opener keeps only the newest request under its lock and reaches
 * the panel through a SafePointer, so a reply that arrives after the panel is deleted is dropped.
 */
#include "ui/WaveformDisplay.h"

#include "ui/ConsoleLookAndFeel.h"
#include "shared/LabelHelpers.h"

class WaveformDisplay::ReaderOpener : public juce::TimeSliceClient
{
public:
    ReaderOpener (WaveformDisplay& panel) : formats (panel.formats), owner (&panel) {}

    /** Asks for @p file to be opened (message thread); a newer request replaces it. */
    void request (juce::uint32 number, const juce::File& file)
    {
        const juce::ScopedLock sl (lock);
        pendingNumber = number;
        pendingFile = file;
        pending = true;
    }

    // The lock is held only while the request is taken, not while the file is opened, so request()
    // on the message thread never waits on a slow disk.
    int useTimeSlice() override
    {
        juce::uint32 number = 0;
        juce::File file;

        {
            const juce::ScopedLock sl (lock);

            // With nothing to do, the opener stays registered and polls again after idlePollMs.
            if (! pending)
                return idlePollMs;

            number = pendingNumber;
            file = pendingFile;
            pending = false;
        }

        std::unique_ptr<juce::AudioFormatReader> reader;

        // A missing file or a folder yields a null reader; it is still posted, and readerOpened
        // ignores it, so the drop hint stays.
        if (file.existsAsFile())
            reader.reset (formats.createReaderFor (file));

        // The reader travels in a copyable holder; it is deleted with the
        // message when the panel is gone by then.
        auto holder = std::make_shared<std::unique_ptr<juce::AudioFormatReader>> (std::move (reader));

        juce::MessageManager::callAsync ([panel = owner, number, file, holder]
        {
            if (panel != nullptr)
                panel->readerOpened (number, file, std::move (*holder));
        });

        // A request made while the file was being opened is checked again here; returning 0 asks
        // the thread to call back at once.
        const juce::ScopedLock sl (lock);
        return pending ? 0 : idlePollMs;
    }

private:
    /** How often an idle opener looks for a request, in ms: a request wakes
        it at once, except when it arrives just as the opener finishes. */
    static constexpr int idlePollMs = 250;

    juce::AudioFormatManager& formats;
    // Becomes null once the panel is deleted, which the posted message checks on the message
    // thread.
    juce::Component::SafePointer<WaveformDisplay> owner;
    juce::CriticalSection lock;
    juce::uint32 pendingNumber = 0;
    juce::File pendingFile;
    // Set by each request and cleared when taken, so two requests before a take open only the
    // second file.
    bool pending = false;
};

// opener is declared after formats, and its constructor reads panel.formats, so this order must
// hold.
WaveformDisplay::WaveformDisplay (juce::AudioFormatManager& formatManager, juce::AudioThumbnailCache& cache, juce::String titleText)
    : formats (formatManager),
      thumbnailCache (cache),
      thumbnail (samplesPerThumbnailSample, formatManager, cache),
      title (std::move (titleText)),
      opener (std::make_unique<ReaderOpener> (*this))
{
    thumbnail.addChangeListener (this);
}

WaveformDisplay::~WaveformDisplay()
{
    // Waits while the opener is being called, so it never outlives the panel.
    thumbnailCache.getTimeSliceThread().removeTimeSliceClient (opener.get());
    thumbnail.removeChangeListener (this);
}

void WaveformDisplay::setFile (const juce::File& file)
{
    // loadedFile changes before the reader arrives, so repeating a file that is still opening also
    // returns here.
    if (file == loadedFile)
        return;

    loadedFile = file;
    thumbnail.clear();
    repaint();

    // Opening the file touches the disk: the cache's thread does it.
    opener->request (++currentRequest, file);
    thumbnailCache.getTimeSliceThread().addTimeSliceClient (opener.get());
}

void WaveformDisplay::readerOpened (juce::uint32 request, const juce::File& file, std::unique_ptr<juce::AudioFormatReader> reader)
{
    // A stale or failed reply returns here, and the reader is deleted with the unique_ptr.
    if (request != currentRequest || reader == nullptr)
        return;

    // The same hash a FileInputSource of the file gives, so the cache knows it.
    thumbnail.setReader (reader.release(), (juce::int64) file.hashCode());
    repaint();
}

bool WaveformDisplay::isAcceptedAudioPath (const juce::String& path)
{
    // The extension keeps its dot and is lower-cased: "Take.WAV" gives ".wav"; a path with no
    // extension gives an empty string and is rejected.
    const auto extension = juce::File::createFileWithoutCheckingPath (path).getFileExtension().toLowerCase();
    return extension == ".wav" || extension == ".aif" || extension == ".aiff" || extension == ".flac" || extension == ".mp3";
}

juce::String WaveformDisplay::firstAcceptedPath (const juce::StringArray& paths)
{
    for (const auto& path : paths)
        if (isAcceptedAudioPath (path))
            return path;

    return {};
}

// Layout is fixed offsets: title at y 8, wave area from y 34 with 34 pixels below it; for a
// 400×200 panel the area is 376×132. jmax keeps every size non-negative on tiny panels.
void WaveformDisplay::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    ConsoleLookAndFeel::paintSectionPanel (g, getLocalBounds(), juce::Colour (0xff10131f), juce::Colour (0xff343a4e), 12.0f);

    g.setColour (juce::Colour (0xe0ffffff));
    g.setFont (kelvora::boldFont (15.0f));
    g.drawText (title, 12, 8, juce::jmax (w - 24, 0), juce::jmin (juce::jmax (h - 16, 0), 22),
                juce::Justification::centredLeft, true);

    const auto waveArea = juce::Rectangle<float> (12.0f, 34.0f, (float) juce::jmax (w - 24, 0), (float) juce::jmax (h - 68, 0));
    g.setColour (juce::Colour (0xff1b2030));
    g.fillRoundedRectangle (waveArea, 8.0f);

    const auto length = thumbnail.getTotalLength();

    // The length stays 0 until a reader is set, so the hint shows while a file opens.
    if (length > 0.0)
    {
        g.setColour (juce::Colour (0xff67f6d2));
        thumbnail.drawChannels (g, waveArea.toNearestInt(), 0.0, length, 0.85f);
    }
    else
    {
        g.setColour (juce::Colour (0x8cd3d3d3));
        g.setFont (kelvora::plainFont (13.0f));
        g.drawText ("Drop WAV / AIFF / FLAC / MP3 here", waveArea, juce::Justification::centred, true);
    }

    // The centre line is drawn with or without an overview: for w 400 it sits at x 12 + 188 = 200.
    const auto middle = 12.0f + waveArea.getWidth() * 0.5f;
    g.setColour (juce::Colour (0x6667f6d2));
    g.drawLine (middle, 34.0f, middle, 34.0f + waveArea.getHeight(), 1.0f);
}

bool WaveformDisplay::isInterestedInFileDrag (const juce::StringArray& files)
{
    return firstAcceptedPath (files).isNotEmpty();
}

void WaveformDisplay::filesDropped (const juce::StringArray& files, int, int)
{
    const auto path = firstAcceptedPath (files);

    // The panel does not call setFile itself; the console does so once the deck holds the file.
    if (path.isNotEmpty() && onFileDropped)
        onFileDropped (juce::File (path));
}

void WaveformDisplay::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}
