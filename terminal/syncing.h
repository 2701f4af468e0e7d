// GSyncing lives in base/syncing.h (the caches set it around their upstream
// reloads); the terminal link reads it from there.
#pragma once

#include "base/syncing.h"
