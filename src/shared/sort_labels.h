#pragma once

#include "core/providers/list_sort.h"

#include <QString>

class AppL10n;

// The catalogue label of each sort order.
QString sortLabel(AgentSort sort, const AppL10n &l10n);
QString sortLabel(ProjectSort sort, const AppL10n &l10n);
