#pragma once

#include "core/models/agent.h"
#include "core/models/project.h"

#include <QList>
#include <QString>

#include <optional>

// A set that keeps the order in which its members were added.
template <typename T>
class OrderedSet {
public:
    void add(const T &value) {
        if (!_items.contains(value)) {
            _items.append(value);
        }
    }
    void remove(const T &value) { _items.removeAll(value); }
    void set(const T &value, bool on) { on ? add(value) : remove(value); }
    bool contains(const T &value) const { return _items.contains(value); }
    void clear() { _items.clear(); }
    int size() const { return static_cast<int>(_items.size()); }
    bool isEmpty() const { return _items.isEmpty(); }
    const QList<T> &items() const { return _items; }

private:
    QList<T> _items;
};

enum class ExportStep { select, exporting, done, error };
enum class ImportStep { selectServer, fetching, selectItems, importing, done, error };

// What the export sheet holds, and its decisions; no widgets.
struct ExportSheetState {
    OrderedSet<qint64> selectedAgentIds;
    OrderedSet<qint64> selectedProjectIds;
    std::optional<Agent> server;
    ExportStep step = ExportStep::select;
    std::optional<QString> error;
    bool agentsPreselected = false;
    bool projectsPreselected = false;

    // Once for each list, as soon as that list has loaded (none: not yet):
    // every record of it as it is then, whichever of the two loads first.
    // Records that come later start unselected.
    void preselect(const std::optional<QList<Agent>> &agents, const std::optional<QList<Project>> &projects);
    bool preselected() const { return agentsPreselected && projectsPreselected; }
    int selectedCount() const { return selectedAgentIds.size() + selectedProjectIds.size(); }
    bool canExport() const { return selectedCount() > 0 && server.has_value(); }
    // The export button's label.
    QString buttonLabel() const;
    // The chosen records, in list order.
    QList<Agent> chosenAgents(const QList<Agent> &agents) const;
    QList<Project> chosenProjects(const QList<Project> &projects) const;
    // Back from the error view: the selections and the server stay.
    void retry();
};

// What the import sheet holds, and its decisions.
struct ImportSheetState {
    std::optional<Agent> server;
    QList<Agent> remoteAgents;
    QList<Project> remoteProjects;
    OrderedSet<int> selectedAgents;   // positions in remoteAgents
    OrderedSet<int> selectedProjects; // positions in remoteProjects
    ImportStep step = ImportStep::selectServer;
    std::optional<QString> error;

    int selectedCount() const { return selectedAgents.size() + selectedProjects.size(); }
    // The lists read from the host, everything selected.
    void fetched(QList<Agent> agents, QList<Project> projects);
    // Back from the error view to the server list: lists and selections
    // emptied, the server kept.
    void retry();
    QString buttonLabel() const;
    // The chosen records in selection order.
    QList<Agent> chosenAgents() const;
    QList<Project> chosenProjects() const;
};

// "user@host" under an agent's name.
QString agentAddressLine(const Agent &agent);
// The server's name for the progress texts.
QString transferServerName(const std::optional<Agent> &server);
