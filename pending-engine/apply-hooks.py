# Applies the recording hooks to the restructured engine (run from the tree's root).
import re, sys
def edit(path, pairs):
    s = open(path).read()
    for old, new in pairs:
        if old not in s:
            sys.exit("not found in %s:\n%s" % (path, old))
        s = s.replace(old, new, 1)
    open(path, 'w').write(s)

edit('talviren/engine/BlockRenderer.h', [
 ('#include "EngineParameters.h"\n', '#include "EngineParameters.h"\n#include "RecordingGate.h"\n'),
 ('''    /** Whether a take records: the take recorder's flag (false without one). */''',
  '''    /** The block-by-block decision whether the take records (recording
        control opens and closes it). */
    RecordingGate& recordingGate() noexcept { return gate; }

    /** Whether a take records: the take recorder's flag (false without one). */'''),
 ('''    Observer* observer = nullptr;
''', '''    Observer* observer = nullptr;
    RecordingGate gate;
'''),
])
edit('talviren/engine/BlockRenderer.cpp', [
 ('''    // One answer for the whole block, all six streams and every slice.
    const auto recording = isRecording();''',
  '''    // One answer for the whole block, all six streams, every slice and the
    // timeline; a stop waits for this block to end before it reads them.
    const RecordingGate::Block gateBlock (gate);
    const auto recording = gateBlock.records() && isRecording();'''),
])
edit('talviren/engine/MainPluginProcessor.h', [
 ('#include "PadBank.h"\n', '#include "PadBank.h"\n#include "PerformanceCapture.h"\n#include "RecordingControl.h"\n'),
 ('''    /** Whether a recording runs: the take recorder's flag, read once per block. */
    bool isRecording() const noexcept { return renderer.isRecording(); }
''', '''    /** Whether a recording runs: the take recorder's flag, read once per block. */
    bool isRecording() const noexcept { return renderer.isRecording(); }

    //==============================================================================
    // Recording (message thread).

    /** Starts a take on @p chosen (given the extension "wav" unless it has it
        in any case): the master output, the microphone ("-mic") and the four
        decks ("-deck-A".."-deck-D") as six 24-bit WAV files that begin and
        end on the same block, and the timeline of performance events. A take
        already running is finished first.
        @returns false, with getRecordingError() saying why and no file of the
                 take left behind, when the take cannot start */
    bool startRecording (const juce::File& chosen) { return recording.startRecording (chosen); }

    /** Stops the take, completes its six files and writes its event log and
        arrangement beside the master file; waits for the disk. The outcome
        names the master file and every file that could not be written
        completely, which must not be reported as saved. */
    RecordingControl::Outcome stopRecording() { return recording.stopRecording(); }

    /** Why the last startRecording failed. */
    const juce::String& getRecordingError() const noexcept { return recording.getLastError(); }

    /** The event log and the arrangement of the current or last take. */
    const juce::File& lastEventsFile() const noexcept { return recording.lastEventsFile; }
    const juce::File& lastArrangementFile() const noexcept { return recording.lastArrangementFile; }

    /** The deck recordings (A..D) of the current or last take. */
    const std::array<juce::File, numDecks>& deckRecordingFiles() const noexcept { return recording.deckRecordingFiles; }
'''),
])
s = open('talviren/engine/MainPluginProcessor.h').read()
m = re.search(r'    BlockRenderer renderer \{[^\n]*\n', s)
if not m: sys.exit("renderer member not found")
s = s[:m.end()] + '''    PerformanceCapture capture { engineParameters, decks };
    RecordingControl recording { *services, renderer, capture };
''' + s[m.end():]
open('talviren/engine/MainPluginProcessor.h', 'w').write(s)
s = open('talviren/engine/MainPluginProcessor.cpp').read()
m = re.search(r'(MainPluginProcessor::MainPluginProcessor \(.*?\n\{\n)', s, re.S)
if not m: sys.exit("constructor not found")
s = s[:m.end()] + '    renderer.setObserver (&capture);\n' + s[m.end():]
m = re.search(r'MainPluginProcessor::~MainPluginProcessor\(\)\n\{\n', s)
if not m: sys.exit("destructor not found")
s = s[:m.end()] + '''    // Quitting while recording finishes the take: its files are completed
    // and both documents written while every service is still here.
    recording.stopRecording();

''' + s[m.end():]
open('talviren/engine/MainPluginProcessor.cpp', 'w').write(s)
print("hooks applied")
