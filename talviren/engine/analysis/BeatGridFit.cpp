#include "engine/analysis/BeatGridFit.h"

#include "engine/analysis/AudibleBand.h"
#include "engine/analysis/MonoReader.h"
#include "engine/analysis/NoteGrowth.h"
#include "engine/analysis/OnsetBands.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int hop = 128;                      // samples per level value at 44.1 kHz (2.9 ms; the same time at every rate)
constexpr double searchBeats = 1.0 / 6.0;     // after a rough beat (half as much again before it)
constexpr double searchSeconds = 0.06;        // at most
constexpr float attackShare = 0.1f;           // of the rise: where the attack is placed
constexpr double keepSeconds = 0.02;          // attacks further off the line are left out
constexpr int minimumAttacks = 8;
constexpr double earlierSeconds = 0.008;      // a swell's partials begin at least this much before its level's attack
constexpr double growthSpans = 2.0;           // search spans before the rough beat, which lags a swell, it may begin
constexpr double growthBeats = 0.25;          // before a swell's steepest rise: where its partials may have begun
constexpr double growthSeconds = 0.15;        // at most
constexpr double largestPhaseMove = 0.125;    // of a beat, in the middle of the track
constexpr double largestMoveBack = 0.2;       // of a beat, back, where most attacks are swells
constexpr double largestPeriodChange = 0.005; // of the period
constexpr double roughLagFrames = 0.5;        // how far the rough grid lags a struck note, in onset frames (see keptRough)
// Another rise near the beat at least this share as steep as the steepest:
// the level cannot tell which is the beat's attack. A held note's ripple
// repeats the same rise every cycle, alike to within a tenth, while a beat
// stands out from the other notes near it by more.
constexpr float rivalShare = 0.9f;
// A rise of the change level with no other there this share as steep is a
// hit (on the tuning clips, a kick under a buzzy held bass has rivals of a
// fifth to two fifths of its rise in the change level, and rises alike to
// a tenth in the level).
constexpr float clearRivalShare = 0.4f;
constexpr int rivalHops = 3;                  // nearer rises are part of the steepest one (whose slope spans two hops)
constexpr int sameRiseHops = 1;               // the level's and the change level's steepest rises this close are one rise

/** Two levels of each hop of the mono signal.

    A hop lasts 128 samples at 44.1 kHz and the same time at every rate
    (fractional at others, hop k starting at the nearest sample to k of
    them), so every count of hops below means the same time.

    The level is the RMS. The change level is the RMS of the difference
    between each sample and the signal a 44.1 kHz sample earlier (between
    samples where that falls between two), which weighs each partial by its
    frequency (6 dB per octave) alike at every rate: a held low note's level
    read over a hop, a quarter of its cycle or less, ripples by up to half
    with the cycle, and a buzzy bass's ripple can rise more steeply than a
    kick on top of it; in the change level the note counts for little (a
    92 Hz tone a fiftieth of what a 5 kHz one counts), and the hit's high
    partials stand out. Both read the signal up to 21 kHz only
    (AudibleBand). */
struct HopLevels
{
    std::vector<float> level, change;
    double hop = 0.0; ///< samples per level value

    juce::int64 start (int k) const noexcept { return (juce::int64) std::llround (k * hop); }
};

HopLevels hopLevels (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop)
{
    const auto n = buffer.getNumSamples();
    const auto hopSamples = hop * sampleRate / AudibleBand::referenceRate;
    const auto count = (int) std::floor (n / hopSamples);
    HopLevels levels { std::vector<float> ((size_t) count), std::vector<float> ((size_t) count), hopSamples };
    const MonoReader mono (buffer);
    AudibleBand audible (sampleRate);

    // The difference reaches back `lag` samples: a whole part and a share
    // of the sample before it (none at 44.1 kHz, where it is one sample).
    const auto lag = sampleRate / AudibleBand::referenceRate;
    const auto whole = std::max (1, (int) std::floor (lag));
    const auto share = (float) (std::max (lag, 1.0) - whole);
    const auto history = whole + 1;

    // The samples of the hop after `history` earlier ones (silence before the track).
    std::vector<float> frame ((size_t) (history + (int) std::ceil (hopSamples) + 1), 0.0f);
    auto* const samples = frame.data() + history;

    for (int i = 0; i < count; ++i)
    {
        if ((i & 4095) == 0 && stop())
            return {};

        const auto start = (int) levels.start (i);
        const auto length = (int) levels.start (i + 1) - start;

        if (i > 0)
        {
            const auto previousLength = start - (int) levels.start (i - 1);
            std::copy (samples + previousLength - history, samples + previousLength, frame.data());
        }

        mono.read (start, length, samples);
        audible.process (samples, length);
        float sum = 0.0f, changes = 0.0f;

        for (int j = 0; j < length; ++j)
        {
            const auto x = samples[j];
            const auto before = share > 0.0f ? (1.0f - share) * samples[j - whole] + share * samples[j - whole - 1] : samples[j - whole];
            sum += x * x;
            changes += (x - before) * (x - before);
        }

        levels.level[(size_t) i] = std::sqrt (sum / (float) length);
        levels.change[(size_t) i] = std::sqrt (changes / (float) length);
    }

    return levels;
}

struct Attack
{
    double beat = 0.0;   ///< index of the rough beat
    double sample = 0.0; ///< where the attack is
    double weight = 0.0; ///< how much the level rose
    bool swell = false;  ///< placed where its partials began to grow
    float rival = 0.0f;  ///< the steepest other rise near the beat, as a share of this one's
    int steepest = 0;    ///< the hop where the level rises fastest
};

/** The attack nearest a rough beat: the steepest rise of the level near
    it (looking further before than after it, since an onset envelope lags
    the attack), traced back to the lowest level before it and placed where
    the level last passed a tenth of the way from there to the rise's top;
    or, when the new note's partials began to grow clearly earlier (a
    swell), where they began; without @p growth, no swells are looked for. */
bool findAttack (const std::vector<float>& e, double hopSamples, double centreHop, double spanHops, NoteGrowth* growth, double sampleRate,
                 Attack& attack)
{
    const auto count = (int) e.size();
    const auto lo = std::max (2, (int) std::floor (centreHop - 1.5 * spanHops));
    const auto hi = std::min (count - 6, (int) std::ceil (centreHop + spanHops));

    if (hi <= lo)
        return false;

    auto steepest = lo;
    float slope = 0.0f;

    for (int i = lo; i <= hi; ++i)
    {
        const auto d = e[(size_t) i + 1] - e[(size_t) i - 1];

        if (d > slope)
        {
            slope = d;
            steepest = i;
        }
    }

    if (slope <= 0.0f)
        return false;

    float rival = 0.0f;

    for (int i = lo; i <= hi; ++i)
        if (std::abs (i - steepest) >= rivalHops)
            rival = std::max (rival, e[(size_t) i + 1] - e[(size_t) i - 1]);

    attack.rival = rival / slope;
    attack.steepest = steepest;

    // The rise: from the lowest level before the steep part (a swell's
    // ripple does not end it) to the top just after it.
    auto start = steepest;

    for (int i = steepest; i >= std::max (1, steepest - (int) std::ceil (1.5 * spanHops)); --i)
        if (e[(size_t) i] < e[(size_t) start])
            start = i;

    float top = e[(size_t) steepest];

    for (int i = steepest; i <= std::min (count - 1, steepest + 4); ++i)
        top = std::max (top, e[(size_t) i]);

    const auto bottom = e[(size_t) start];

    if (top <= bottom)
        return false;

    const auto threshold = bottom + attackShare * (top - bottom);
    // The last passage of the threshold before the steep part: an earlier
    // note in the same valley is not this one.
    auto i = steepest;

    while (i > start && e[(size_t) i] >= threshold)
        --i;

    // Level i is the mean over hop i, so it stands for the hop's middle.
    const auto below = e[(size_t) i], above = e[(size_t) i + 1];
    const auto f = above > below ? (threshold - below) / (above - below) : 0.0f;
    attack.sample = (i + 0.5 + juce::jlimit (0.0f, 1.0f, f)) * hopSamples;
    attack.weight = top - bottom;

    // A swell: the sum of a fading note and a growing one bottoms out
    // after the new one began, or dips where their shared partials cancel;
    // where the new partials began to grow is earlier.
    double grew = 0.0;

    if (growth != nullptr && growth->findStart ((steepest + 0.5) * hopSamples, grew) && grew < attack.sample - earlierSeconds * sampleRate
        && grew >= (centreHop + 0.5 - growthSpans * spanHops) * hopSamples)
    {
        attack.sample = grew;
        attack.swell = true;
    }

    return true;
}

/** A weighted straight line through the attacks' offsets from the rough
    grid, offset = a + b x beat, and the standard error of its slope. */
struct Line
{
    double a = 0.0, b = 0.0, slopeError = 0.0;
};

bool fitLine (const std::vector<Attack>& attacks, const std::vector<double>& offsets, const std::vector<bool>& use, Line& line)
{
    double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    int count = 0;

    for (size_t k = 0; k < attacks.size(); ++k)
    {
        if (! use[k])
            continue;

        const auto w = attacks[k].weight, x = attacks[k].beat, y = offsets[k];
        sw += w;
        sx += w * x;
        sy += w * y;
        sxx += w * x * x;
        sxy += w * x * y;
        ++count;
    }

    const auto det = sw * sxx - sx * sx;

    if (count < 3 || ! (sw > 0.0) || ! (det > 0.0))
        return false;

    line.b = (sw * sxy - sx * sy) / det;
    line.a = (sy - line.b * sx) / sw;

    double residuals = 0.0;

    for (size_t k = 0; k < attacks.size(); ++k)
        if (use[k])
            residuals += attacks[k].weight * juce::square (offsets[k] - line.a - line.b * attacks[k].beat);

    // Residual variance per unit weight, and the slope's spread from it.
    const auto variance = residuals / sw * count / (count - 2);
    line.slopeError = std::sqrt (variance * sw / det);
    return true;
}

} // namespace

namespace
{
/** Moves a grid onto the attacks of its beats within @p reach beats of
    @p centreBeat; false when too few clear attacks agree. @p swells is set
    when most of those that agree are swells. */
bool followAttacks (const HopLevels& levels, NoteGrowth& growth, double sampleRate, BeatGridFit::Grid& grid, double centreBeat, double reach,
                    bool& swells)
{
    const auto span = std::min (searchBeats * grid.samplesPerBeat, searchSeconds * sampleRate) / levels.hop;
    std::vector<Attack> attacks;
    std::vector<double> offsets;

    for (auto beat = std::max (0, (int) std::ceil (centreBeat - reach)); beat <= (int) std::floor (centreBeat + reach); ++beat)
    {
        const auto expected = grid.firstBeatSample + beat * grid.samplesPerBeat;
        const auto centre = expected / levels.hop - 0.5;

        if (centre + span >= (double) levels.level.size())
            break;

        Attack a;
        a.beat = beat;

        if (findAttack (levels.level, levels.hop, centre, span, &growth, sampleRate, a))
        {
            // A clear hit in the change level places the attack where the
            // level rises steepest at the same place (a swell or a held
            // note growing under the hit starts the level's rise before
            // the hit) and where the level's rises near the beat are alike
            // (a held note's ripple). The weight stays the level's rise, on
            // the scale of the others.
            Attack hit;

            if (findAttack (levels.change, levels.hop, centre, span, nullptr, sampleRate, hit) && hit.rival <= clearRivalShare
                && (a.rival >= rivalShare || std::abs (hit.steepest - a.steepest) <= sameRiseHops))
            {
                a.sample = hit.sample;
                a.swell = false;
            }

            attacks.push_back (a);
            offsets.push_back (a.sample - expected);
        }
    }

    if ((int) attacks.size() < minimumAttacks)
        return false;

    // Faint rises are noise or a held note's ripple, not a beat.
    std::vector<double> weights;

    for (const auto& a : attacks)
        weights.push_back (a.weight);

    std::nth_element (weights.begin(), weights.begin() + (long) weights.size() / 2, weights.end());
    const auto typical = weights[weights.size() / 2];
    std::vector<bool> use (attacks.size());

    for (size_t k = 0; k < attacks.size(); ++k)
        use[k] = attacks[k].weight >= 0.25 * typical;

    // The period changes only where the attacks show it clearly: they
    // scatter by a few milliseconds, which would tilt a line through a
    // short clip as much as a real drift.
    Line line;
    int kept = 0, swelling = 0;

    for (int pass = 0; pass < 3; ++pass)
    {
        if (! fitLine (attacks, offsets, use, line))
            return false;

        if (std::abs (line.b) < 3.0 * line.slopeError)
        {
            double sw = 0.0, sy = 0.0;

            for (size_t k = 0; k < attacks.size(); ++k)
            {
                sw += use[k] ? attacks[k].weight : 0.0;
                sy += use[k] ? attacks[k].weight * offsets[k] : 0.0;
            }

            line = { sy / sw, 0.0, line.slopeError };
        }

        kept = 0;
        swelling = 0;

        for (size_t k = 0; k < attacks.size(); ++k)
        {
            use[k] = attacks[k].weight >= 0.25 * typical
                     && std::abs (offsets[k] - (line.a + line.b * attacks[k].beat)) <= keepSeconds * sampleRate;
            kept += use[k] ? 1 : 0;
            swelling += use[k] && attacks[k].swell ? 1 : 0;
        }

        if (kept < minimumAttacks || 2 * kept < (int) attacks.size())
            return false;
    }

    swells = 2 * swelling > kept;
    grid.firstBeatSample += line.a;
    grid.samplesPerBeat += line.b;
    return true;
}

/** The rough grid where the attacks cannot place the grid, moved back by
    @p frames onset frames. The tempo search marks a beat at a frame where
    the onsets' rise is greatest, which comes after the note has begun: by
    half a frame (5.8 ms) on a struck piano chord at any tempo, by a frame
    on an organ's 10 ms attack, and by 6 ms in the middle where the attacks
    do place the grid on drummed music. A listener hears the beat where the
    note starts. */
BeatGridFit::Grid keptRough (BeatGridFit::Grid rough, double sampleRate, double frames)
{
    rough.firstBeatSample = std::fmod (rough.firstBeatSample - frames * OnsetBands::frameSamples (sampleRate), rough.samplesPerBeat);

    if (rough.firstBeatSample < 0.0)
        rough.firstBeatSample += rough.samplesPerBeat;

    return rough;
}
} // namespace

BeatGridFit::Grid BeatGridFit::fit (const juce::AudioBuffer<float>& buffer, double sampleRate, const DecimatedMono& signal, Grid rough, AnalysisStop& stop)
{
    if (! (rough.samplesPerBeat > 0.0) || ! (sampleRate > 0.0))
        return rough;

    const auto levels = hopLevels (buffer, sampleRate, stop);

    if (levels.level.size() < 16 || stop())
        return rough;

    // From the middle of the track outwards: the rough grid fits the whole
    // track best near its middle, and a period a little off shows in how
    // the attacks further out lag or lead, found around the grid each step
    // has corrected.
    const auto beats = ((double) levels.level.size() * levels.hop - rough.firstBeatSample) / rough.samplesPerBeat;
    const auto middle = 0.5 * beats;
    auto grid = rough;

    // A step whose attacks do not agree leaves the grid as it was.
    auto followed = false;
    NoteGrowth growth (signal, std::min (growthBeats * rough.samplesPerBeat, growthSeconds * sampleRate), stop);

    // The rough grid lags a track of swells by more than it leads or lags
    // anything else, so such a track's grid may move further back.
    auto swells = false;

    for (const auto share : { 0.2, 0.45, 0.7, 1.0 })
    {
        auto swelling = false;

        if (followAttacks (levels, growth, sampleRate, grid, middle, std::max (0.5 * share * beats, 8.0), swelling))
        {
            followed = true;
            swells = swells || swelling;
        }
    }

    if (! followed)
        return keptRough (rough, sampleRate, roughLagFrames);

    const auto moved = (grid.firstBeatSample + middle * grid.samplesPerBeat) - (rough.firstBeatSample + middle * rough.samplesPerBeat);

    if (std::abs (grid.samplesPerBeat - rough.samplesPerBeat) > largestPeriodChange * rough.samplesPerBeat
        || moved > largestPhaseMove * rough.samplesPerBeat
        || moved < -(swells ? largestMoveBack : largestPhaseMove) * rough.samplesPerBeat)
        return rough;

    grid.firstBeatSample = std::fmod (grid.firstBeatSample, grid.samplesPerBeat);

    if (grid.firstBeatSample < 0.0)
        grid.firstBeatSample += grid.samplesPerBeat;

    return grid;
}
