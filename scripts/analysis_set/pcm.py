"""audioop, imported once with its deprecation warning silenced: it mixes
the 32-bit PCM at C speed."""

import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop  # deprecated in 3.11, present through 3.12: mixing at C speed

__all__ = ["audioop"]
