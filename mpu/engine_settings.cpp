/*
 * Holds the one engineSettings object that the dispatcher reads and updates.
 */
#include "mpu/engine_settings.h"

EngineSettings engineSettings;
