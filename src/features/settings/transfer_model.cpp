/*
 * Holds the transfer sheets' selection logic, without widgets. The export state keeps the selected
 * agent and project ids and fills them once per list on first load. It maps them back to records
 * in list order. The import state keeps positions into the lists fetched from the host, selects
 * every position on fetch, and maps them back in selection order. Both states build a button label
 * from the selected count and the server, and their retry puts the step back to the first view and
 * clears the error.
 */
#include "features/settings/transfer_model.h"

#include "shared/l10n_scope.h"

namespace {

// The records whose id `ids` holds, in list order.
template <typename Record>
QList<Record> chosenById(const QList<Record> &records, const OrderedSet<qint64> &ids) {
    QList<Record> chosen;
    for (const Record &record : records) {
        // A record without an id can never be chosen, since the set holds only ids.
        if (record.id && ids.contains(*record.id)) {
            chosen.append(record);
        }
    }
    return chosen;
}

// The records at the positions `positions` holds, in its order.
template <typename Record>
QList<Record> chosenByPosition(const QList<Record> &records, const OrderedSet<int> &positions) {
    QList<Record> chosen;
    for (int position : positions.items()) {
        // Positions past the end are dropped, so a selection kept from a longer list yields only
        // records still there; e.g. positions {3, 0} over two records give just record 0.
        if (position >= 0 && position < records.size()) {
            chosen.append(records[position]);
        }
    }
    return chosen;
}

} // namespace

void ExportSheetState::preselect(const std::optional<QList<Agent>> &agents,
                                 const std::optional<QList<Project>> &projects) {
    // The flag stops any later call from adding to the selection, even with a longer list, so the
    // user's unticks stay.
    if (agents && !agentsPreselected) {
        agentsPreselected = true;
        for (const Agent &agent : *agents) {
            if (agent.id) {
                selectedAgentIds.add(*agent.id);
            }
        }
    }
    if (projects && !projectsPreselected) {
        projectsPreselected = true;
        for (const Project &project : *projects) {
            if (project.id) {
                selectedProjectIds.add(*project.id);
            }
        }
    }
}

QString ExportSheetState::buttonLabel() const {
    // No selection outranks a missing server: with nothing ticked and no server, the label asks
    // for a selection first.
    if (selectedCount() == 0) {
        return l10n().configSelectToExport();
    }
    if (!server) {
        return l10n().transferSelectServer();
    }
    return l10n().configExportCount(selectedCount());
}

QList<Agent> ExportSheetState::chosenAgents(const QList<Agent> &agents) const {
    return chosenById(agents, selectedAgentIds);
}

QList<Project> ExportSheetState::chosenProjects(const QList<Project> &projects) const {
    return chosenById(projects, selectedProjectIds);
}

void ExportSheetState::retry() {
    step = ExportStep::select;
    error.reset();
}

void ImportSheetState::fetched(QList<Agent> agents, QList<Project> projects) {
    remoteAgents = std::move(agents);
    remoteProjects = std::move(projects);
    // Old positions are cleared before refilling, because they would point at other records of the
    // new lists.
    selectedAgents.clear();
    selectedProjects.clear();
    for (int i = 0; i < remoteAgents.size(); ++i) {
        selectedAgents.add(i);
    }
    for (int i = 0; i < remoteProjects.size(); ++i) {
        selectedProjects.add(i);
    }
    step = ImportStep::selectItems;
}

void ImportSheetState::retry() {
    step = ImportStep::selectServer;
    error.reset();
    remoteAgents.clear();
    remoteProjects.clear();
    selectedAgents.clear();
    selectedProjects.clear();
}

QString ImportSheetState::buttonLabel() const {
    return selectedCount() > 0 ? l10n().configImportCount(selectedCount()) : l10n().configSelectToImport();
}

QList<Agent> ImportSheetState::chosenAgents() const { return chosenByPosition(remoteAgents, selectedAgents); }

QList<Project> ImportSheetState::chosenProjects() const { return chosenByPosition(remoteProjects, selectedProjects); }

QString agentAddressLine(const Agent &agent) { return agent.username + QLatin1Char('@') + agent.host; }

QString transferServerName(const std::optional<Agent> &server) {
    return server ? server->name : l10n().transferServer();
}
