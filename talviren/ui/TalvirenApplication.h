#pragma once

#include "engine/MainPluginProcessor.h"

#include <memory>

/** Builds Kelvora Talviren's processor as the application runs it: with its
    media services and the console as its editor. The standalone wrapper
    gets its processor from here, and so do tests of the whole application.
    The environment variable "KELVORA_TALVIREN_DECK_RENDERING" set to
    "serial" makes it render the decks one after another on the audio
    thread instead of in parallel (for comparison). */
std::unique_ptr<MainPluginProcessor> createTalvirenProcessor();

/** Name of the environment variable that chooses how the decks render. */
inline constexpr const char* deckRenderingVariable = "KELVORA_TALVIREN_DECK_RENDERING";
