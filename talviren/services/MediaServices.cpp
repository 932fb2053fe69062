#include "MediaServices.h"

MediaServices::MediaServices() = default;

MediaServices::~MediaServices() = default;
