#pragma once

// A context whose database and preferences live in a temporary home, where
// the application keeps them in a user's own home.
#include "core/providers/app_context.h"
#include "support/temp_home.h"

inline AppContextOptions contextOptionsIn(const TempHome &home) {
    AppContextOptions options;
    options.databasePath = home.file(QStringLiteral("quorvane.db"));
    options.preferencesPath = home.file(QStringLiteral(".config/quorvane/preferences.json"));
    return options;
}
