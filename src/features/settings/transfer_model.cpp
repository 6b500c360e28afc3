#include "features/settings/transfer_model.h"

#include "shared/l10n_scope.h"

void ExportSheetState::preselectAll(const QList<Agent> &agents, const QList<Project> &projects) {
    if (preselected || (agents.isEmpty() && projects.isEmpty())) {
        return;
    }
    preselected = true;
    for (const Agent &agent : agents) {
        if (agent.id) {
            selectedAgentIds.add(*agent.id);
        }
    }
    for (const Project &project : projects) {
        if (project.id) {
            selectedProjectIds.add(*project.id);
        }
    }
}

QString ExportSheetState::buttonLabel() const {
    if (selectedCount() == 0) {
        return l10n().configSelectToExport();
    }
    if (!server) {
        return l10n().transferSelectServer();
    }
    return l10n().configExportCount(selectedCount());
}

QList<Agent> ExportSheetState::chosenAgents(const QList<Agent> &agents) const {
    QList<Agent> chosen;
    for (const Agent &agent : agents) {
        if (agent.id && selectedAgentIds.contains(*agent.id)) {
            chosen.append(agent);
        }
    }
    return chosen;
}

QList<Project> ExportSheetState::chosenProjects(const QList<Project> &projects) const {
    QList<Project> chosen;
    for (const Project &project : projects) {
        if (project.id && selectedProjectIds.contains(*project.id)) {
            chosen.append(project);
        }
    }
    return chosen;
}

void ExportSheetState::retry() {
    step = ExportStep::select;
    error.reset();
}

void ImportSheetState::fetched(QList<Agent> agents, QList<Project> projects) {
    remoteAgents = std::move(agents);
    remoteProjects = std::move(projects);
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

QList<Agent> ImportSheetState::chosenAgents() const {
    QList<Agent> chosen;
    for (int position : selectedAgents.items()) {
        if (position >= 0 && position < remoteAgents.size()) {
            chosen.append(remoteAgents[position]);
        }
    }
    return chosen;
}

QList<Project> ImportSheetState::chosenProjects() const {
    QList<Project> chosen;
    for (int position : selectedProjects.items()) {
        if (position >= 0 && position < remoteProjects.size()) {
            chosen.append(remoteProjects[position]);
        }
    }
    return chosen;
}

QString agentAddressLine(const Agent &agent) { return agent.username + QLatin1Char('@') + agent.host; }

QString transferServerName(const std::optional<Agent> &server) {
    return server ? server->name : l10n().transferServer();
}
