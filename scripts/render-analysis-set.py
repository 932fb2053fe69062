#!/usr/bin/env python3
"""Renders the real-instrument evaluation set of the track analysis.

Pieces in the genres DJs play are composed here (MIDI written by this
script), their pitched parts rendered by fluidsynth through the FluidR3 General
MIDI sound font, and their drum parts played from the sampled kits of
hydrogen-drumkits and hydrogen-data, with humanised timing and velocity,
fills, pickups, reversed cymbals, breakdowns without drums and, in the dense
variants, pumping pads and noise beds. A few beatless pieces (pads, rubato
piano) have no tempo.

Usage:  render-analysis-set.py OUTPUT_FOLDER [--jobs N] [--only NAME...]

Writes OUTPUT_FOLDER/<name>.wav (16-bit stereo) and OUTPUT_FOLDER/pieces.tsv,
one line per piece:
  name  split  genre  writtenBpm  djBpm  alsoBpm  key  minor  downbeatSeconds
  sampleRate  seconds  notes
djBpm is the tempo a DJ counts (0: no beat); alsoBpm another reading that
counts as right (the felt half-time of half-time genres; 0: none); key is the
tonic 0 = C .. 11 (-1: none); downbeatSeconds is where beat 0 of the grid
lies, so the true beats are downbeatSeconds + k * 60 / writtenBpm. The split is
"tuning" for the first half of each genre's seeds and "heldback" for the rest.

Pieces already rendered by the same version of this script are kept. Needs
only Python's standard library and the Debian packages fluidsynth,
fluid-soundfont-gm, hydrogen-drumkits, hydrogen-data and sox.
"""

# The composing and rendering live in the package analysis_set beside this
# script; this file keeps the command line.

import argparse
import multiprocessing
import os
import sys

from analysis_set.genres import piece_list
from analysis_set.render import render_piece
from analysis_set.settings import KIT_FOLDER, SOUND_FONT


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--jobs", type=int, default=max(1, min(4, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--only", nargs="*", default=None)
    args = parser.parse_args()

    for need in (SOUND_FONT, KIT_FOLDER):
        if not os.path.exists(need):
            sys.exit("missing %s: install fluid-soundfont-gm, hydrogen-drumkits and hydrogen-data" % need)

    folder = os.path.abspath(args.folder)
    os.makedirs(os.path.join(folder, "samples"), exist_ok=True)
    pieces = [p + (folder,) for p in piece_list() if not args.only or p[0] in args.only]

    with multiprocessing.Pool(args.jobs) as pool:
        lines = pool.map(render_piece, pieces, chunksize=1)

    if not args.only:
        header = "name\tsplit\tgenre\twrittenBpm\tdjBpm\talsoBpm\tkey\tminor\tdownbeatSeconds\tsampleRate\tseconds\tnotes"
        with open(os.path.join(folder, "pieces.tsv"), "w") as f:
            f.write(header + "\n" + "\n".join(lines) + "\n")
    print("%d pieces in %s" % (len(lines), folder))


if __name__ == "__main__":
    main()
