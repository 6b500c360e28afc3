#pragma once

#include "core/models/job.h"
#include "core/models/project.h"
#include "core/models/timestamp.h"
#include "core/providers/list_sort.h"
#include "lib/state/query.h"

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
