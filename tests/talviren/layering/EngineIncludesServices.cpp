// Must not compile: the engine's include roots reach no service.
#include "services/MediaServices.h"
