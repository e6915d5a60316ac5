/*
 * Defines the shared settings object; resetting assigns a default-constructed Settings.
 */
#include "support/settings.h"

Settings settings;

void resetsettings() { settings = Settings(); }
