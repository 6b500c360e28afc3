/*
 * Maps each AgentSort and ProjectSort value to its translated label from the AppL10n catalogue,
 * with one plain switch per overload.
 */
#include "shared/sort_labels.h"

#include "l10n/app_localizations.h"

QString sortLabel(AgentSort sort, const AppL10n &l10n) {
    switch (sort) {
    case AgentSort::custom: return l10n.sortCustomOrder();
    case AgentSort::nameAsc: return l10n.sortNameAsc();
    case AgentSort::nameDesc: return l10n.sortNameDesc();
    case AgentSort::typeAsc: return l10n.sortByType();
    }
    // Reached only for a value outside the enumerators, such as a cast integer.
    return l10n.sortCustomOrder();
}

QString sortLabel(ProjectSort sort, const AppL10n &l10n) {
    switch (sort) {
    case ProjectSort::connectedDesc: return l10n.sortRecentlyConnected();
    case ProjectSort::nameAsc: return l10n.sortNameAsc();
    case ProjectSort::nameDesc: return l10n.sortNameDesc();
    case ProjectSort::createdDesc: return l10n.sortNewestFirst();
    case ProjectSort::createdAsc: return l10n.sortOldestFirst();
    case ProjectSort::custom: return l10n.sortCustomOrder();
    }
    // The ProjectSort fallback is the recently-connected label.
    return l10n.sortRecentlyConnected();
}
