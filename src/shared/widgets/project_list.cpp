/*
 * Helpers shared by project lists: a router push that skips the page already shown, the set of
 * projects with running jobs, and ProjectListWatch, which reads five provider watches and uses
 * defaults for values not loaded yet. sorted() passes the loaded projects with the current sort,
 * custom order and last connections to sortProjectList. projectListPage turns the projects'
 * loading state into the page to show; it checks the error first, so an error wins even when a
 * value is present.
 */
#include "shared/widgets/project_list.h"

#include "core/providers/app_context.h"
#include "lib/router/router.h"

void pushLocation(Router &router, const QString &location) {
    // Exact string comparison: pushing "/projects/5" while "/projects/5" is shown does nothing,
    // but any other location string is pushed.
    if (router.location() != location) {
        router.push(location);
    }
}

QSet<qint64> projectsWithRunningJobs(const QList<Job> &runningJobs) {
    QSet<qint64> ids;
    for (const Job &job : runningJobs) {
        // Jobs without a project are skipped, and several jobs of one project add its id only
        // once.
        if (job.projectId) {
            ids.insert(*job.projectId);
        }
    }
    return ids;
}

void ProjectListWatch::watch(AppContext &context, const std::function<void()> &changed) {
    // The same `changed` serves all five watches, so it may run once for each provider that
    // changes, not once per batch.
    _projects = context.projectListProvider().watch(changed);
    _sort = context.projectSortProvider().watch(changed);
    _customOrder = context.projectCustomOrderProvider().watch(changed);
    _lastConnected = context.projectLastConnectedProvider().watch(changed);
    _runningJobs = context.runningJobsProvider().watch(changed);
}

ProjectSort ProjectListWatch::sort() const {
    const AsyncValue<ProjectSort> sort = _sort.state();
    return sort.hasValue() ? sort.value() : ProjectSort::connectedDesc;
}

QList<qint64> ProjectListWatch::customOrder() const {
    const AsyncValue<QList<qint64>> order = _customOrder.state();
    return order.hasValue() ? order.value() : QList<qint64>();
}

QHash<qint64, Timestamp> ProjectListWatch::lastConnected() const {
    const AsyncValue<QHash<qint64, Timestamp>> last = _lastConnected.state();
    return last.hasValue() ? last.value() : QHash<qint64, Timestamp>();
}

QSet<qint64> ProjectListWatch::runningProjects() const {
    const AsyncValue<QList<Job>> running = _runningJobs.state();
    return running.hasValue() ? projectsWithRunningJobs(running.value()) : QSet<qint64>();
}

QList<Project> ProjectListWatch::sorted() const {
    const AsyncValue<QList<Project>> projects = _projects.state();
    // Until the projects load, the result is empty even when the sort, order or connection times
    // have loaded.
    return projects.hasValue() ? sortProjectList(projects.value(), sort(), customOrder(), lastConnected())
                               : QList<Project>();
}

ProjectListPage projectListPage(const AsyncValue<QList<Project>> &projects) {
    // An error is checked before the value, so a failed reload shows the error page rather than
    // stale rows.
    if (projects.hasError()) {
        return ProjectListPage::error;
    }
    if (!projects.hasValue()) {
        return ProjectListPage::loading;
    }
    return projects.value().isEmpty() ? ProjectListPage::empty : ProjectListPage::list;
}
