"""The pieces of scripts/render-analysis-set.py: the drum sample bank, the
harmony, the piece and its arrangement helpers, the genre writers, the MIDI
writer and the renderer that mixes a piece into a WAV file."""
