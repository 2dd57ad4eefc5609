/*
 * Defines the single shared settings object, which starts with the struct's default values.
 */
#include "song/engine_settings.h"

EngineSettings engineSettings;
