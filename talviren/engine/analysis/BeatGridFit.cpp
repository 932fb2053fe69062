#include "engine/analysis/BeatGridFit.h"

#include "engine/analysis/MonoReader.h"
#include "engine/analysis/NoteGrowth.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int hop = 128;                      // samples per level value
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

/** RMS level of each hop of the mono signal. */
std::vector<float> hopLevels (const juce::AudioBuffer<float>& buffer, AnalysisStop& stop)
{
    const auto n = buffer.getNumSamples();
    const auto count = n / hop;
    std::vector<float> levels ((size_t) count);
    const MonoReader mono (buffer);
    float frame[hop];

    for (int i = 0; i < count; ++i)
    {
        if ((i & 4095) == 0 && stop())
            return {};

        mono.read (i * hop, hop, frame);
        float sum = 0.0f;

        for (auto x : frame)
            sum += x * x;

        levels[(size_t) i] = std::sqrt (sum / hop);
    }

    return levels;
}

struct Attack
{
    double beat = 0.0;   ///< index of the rough beat
    double sample = 0.0; ///< where the attack is
    double weight = 0.0; ///< how much the level rose
    bool swell = false;  ///< placed where its partials began to grow
};

/** The attack nearest a rough beat: the steepest rise of the level near
    it (looking further before than after it, since an onset envelope lags
    the attack), traced back to the lowest level before it and placed where
    the level last passed a tenth of the way from there to the rise's top;
    or, when the new note's partials began to grow clearly earlier (a
    swell), where they began. */
bool findAttack (const std::vector<float>& e, double centreHop, double spanHops, NoteGrowth& growth, double sampleRate, Attack& attack)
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
    attack.sample = (i + 0.5 + juce::jlimit (0.0f, 1.0f, f)) * hop;
    attack.weight = top - bottom;

    // A swell: the sum of a fading note and a growing one bottoms out
    // after the new one began, or dips where their shared partials cancel;
    // where the new partials began to grow is earlier.
    double grew = 0.0;

    if (growth.findStart ((steepest + 0.5) * hop, grew) && grew < attack.sample - earlierSeconds * sampleRate
        && grew >= (centreHop + 0.5 - growthSpans * spanHops) * hop)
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
bool followAttacks (const std::vector<float>& levels, NoteGrowth& growth, double sampleRate, BeatGridFit::Grid& grid, double centreBeat, double reach,
                    bool& swells)
{
    const auto span = std::min (searchBeats * grid.samplesPerBeat, searchSeconds * sampleRate) / hop;
    std::vector<Attack> attacks;
    std::vector<double> offsets;

    for (auto beat = std::max (0, (int) std::ceil (centreBeat - reach)); beat <= (int) std::floor (centreBeat + reach); ++beat)
    {
        const auto expected = grid.firstBeatSample + beat * grid.samplesPerBeat;
        const auto centre = expected / hop - 0.5;

        if (centre + span >= (double) levels.size())
            break;

        Attack a;
        a.beat = beat;

        if (findAttack (levels, centre, span, growth, sampleRate, a))
        {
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
} // namespace

BeatGridFit::Grid BeatGridFit::fit (const juce::AudioBuffer<float>& buffer, double sampleRate, const DecimatedMono& signal, Grid rough, AnalysisStop& stop)
{
    if (! (rough.samplesPerBeat > 0.0) || ! (sampleRate > 0.0))
        return rough;

    const auto levels = hopLevels (buffer, stop);

    if (levels.size() < 16 || stop())
        return rough;

    // From the middle of the track outwards: the rough grid fits the whole
    // track best near its middle, and a period a little off shows in how
    // the attacks further out lag or lead, found around the grid each step
    // has corrected.
    const auto beats = ((double) levels.size() * hop - rough.firstBeatSample) / rough.samplesPerBeat;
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
        return rough;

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
