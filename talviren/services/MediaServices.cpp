/*
 * Defines the default constructor and destructor; members are destroyed in reverse declaration
 * order.
 */
#include "services/MediaServices.h"

MediaServices::MediaServices() = default;

MediaServices::~MediaServices() = default;
