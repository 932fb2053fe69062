#pragma once

#include "engine/MainPluginProcessor.h"

#include <memory>

/** Builds Kelvora Talviren's processor as the application runs it: with its
    media services and the console as its editor. The standalone wrapper
    gets its processor from here, and so do tests of the whole application. */
std::unique_ptr<MainPluginProcessor> createTalvirenProcessor();
