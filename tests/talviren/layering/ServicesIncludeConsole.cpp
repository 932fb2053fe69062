// Must not compile: the services' include roots reach no part of the console.
#include "ui/MainPluginEditor.h"
