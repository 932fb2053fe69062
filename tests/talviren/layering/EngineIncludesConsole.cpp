// Must not compile: the engine's include roots reach no part of the console.
#include "ui/MainPluginEditor.h"
