"""What every part of the render shares: the version that marks a rendered
piece, where the sound font and the drum kits are, and the mixing headroom."""

VERSION = "7"
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
KIT_FOLDER = "/usr/share/hydrogen/data/drumkits"
PIECES_PER_GENRE = 8  # half tuning, half held back
HEADROOM = 1.0 / 16.0  # 32-bit mixing: sixteen full-scale layers before saturation
