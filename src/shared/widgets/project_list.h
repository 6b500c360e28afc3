#pragma once

#include "core/models/job.h"
#include "core/models/project.h"
#include "core/models/timestamp.h"
#include "core/providers/list_sort.h"
#include "lib/state/query.h"
#include "shared/widgets/reorderable_column.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <functional>

class AppContext;
class Router;

// Opens `location` on top unless it is the one shown already (a second tap
// opens no second page).
void pushLocation(Router &router, const QString &location);

// The ids of the projects that some running job belongs to.
QSet<qint64> projectsWithRunningJobs(const QList<Job> &runningJobs);

// What a list of projects in the user's order follows: the projects, the
// sort, the custom order, the last connections and the running jobs. Values
// not loaded yet read as their defaults.
class ProjectListWatch {
public:
    // Follows the five providers; `changed` runs after a change of any.
    void watch(AppContext &context, const std::function<void()> &changed);

    AsyncValue<QList<Project>> projects() const { return _projects.state(); }
    ProjectSort sort() const;                   // newest connection first until loaded
    QList<qint64> customOrder() const;          // empty until loaded
    QHash<qint64, Timestamp> lastConnected() const;
    QSet<qint64> runningProjects() const;       // none until loaded
    // The loaded projects in the chosen order.
    QList<Project> sorted() const;

private:
    Watch<QList<Project>> _projects;
    Watch<ProjectSort> _sort;
    Watch<QList<qint64>> _customOrder;
    Watch<QHash<qint64, Timestamp>> _lastConnected;
    Watch<QList<Job>> _runningJobs;
};

// What a list of projects shows, in the order of the pages of its stack.
enum class ProjectListPage { loading, error, empty, list };
ProjectListPage projectListPage(const AsyncValue<QList<Project>> &projects);

// The project ids of a column's rows (each row carries its "projectId").
QList<qint64> projectIdsIn(const ReorderableColumn *column);

// Puts one row per project of `sorted` into `column`, in that order. A row
// that stays is kept (and only moved when the order changed), so hover and
// focus stay where they are; `make` builds the row of a new project, `present`
// shows a project on its row, and the rows of projects gone are deleted.
// Returns whether the order was the one already shown.
template <typename Row, typename Make, typename Present>
bool placeProjectRows(ReorderableColumn *column, QHash<qint64, Row *> &rows, const QList<Project> &sorted, Make make,
                      Present present) {
    QList<qint64> after;
    for (const Project &project : sorted) {
        if (project.id) {
            after.append(*project.id);
        }
    }
    const bool sameOrder = projectIdsIn(column) == after;
    if (!sameOrder) {
        for (int i = column->count() - 1; i >= 0; --i) {
            column->takeItem(column->itemAt(i));
        }
    }
    QHash<qint64, Row *> kept;
    for (const Project &project : sorted) {
        if (!project.id) {
            continue;
        }
        Row *row = rows.take(*project.id);
        if (!row) {
            row = make(*project.id);
            row->setProperty("projectId", *project.id);
        }
        present(row, project);
        kept.insert(*project.id, row);
        if (!sameOrder) {
            column->addItem(row, row->handle());
        }
    }
    qDeleteAll(rows);
    rows = kept;
    return sameOrder;
}
