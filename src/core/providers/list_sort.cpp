/*
 * Turns the sort values to and from their stored names and puts project lists in order. Each order
 * in sortProjectList is a key per project handed to sortedByKey, which stable-sorts key and index
 * pairs and then copies the projects out, so ties keep their input order.
 */
#include "core/providers/list_sort.h"

#include <algorithm>
#include <tuple>
#include <vector>

QString projectSortName(ProjectSort sort) {
    switch (sort) {
    case ProjectSort::connectedDesc:
        return QStringLiteral("connectedDesc");
    case ProjectSort::nameAsc:
        return QStringLiteral("nameAsc");
    case ProjectSort::nameDesc:
        return QStringLiteral("nameDesc");
    case ProjectSort::createdDesc:
        return QStringLiteral("createdDesc");
    case ProjectSort::createdAsc:
        return QStringLiteral("createdAsc");
    case ProjectSort::custom:
        return QStringLiteral("custom");
    }
    // Reached only for a value outside the listed ones, which gets a null name.
    return QString();
}

std::optional<ProjectSort> projectSortFromName(QStringView name) {
    // Finds the value by trying each value's name in turn. Any text that is not exactly one of
    // those names, including one in other letter case, gives nullopt.
    for (ProjectSort sort : kAllProjectSorts) {
        if (projectSortName(sort) == name) {
            return sort;
        }
    }
    return std::nullopt;
}

QString agentSortName(AgentSort sort) {
    switch (sort) {
    case AgentSort::custom:
        return QStringLiteral("custom");
    case AgentSort::nameAsc:
        return QStringLiteral("nameAsc");
    case AgentSort::nameDesc:
        return QStringLiteral("nameDesc");
    case AgentSort::typeAsc:
        return QStringLiteral("typeAsc");
    }
    return QString();
}

std::optional<AgentSort> agentSortFromName(QStringView name) {
    for (AgentSort sort : kAllAgentSorts) {
        if (agentSortName(sort) == name) {
            return sort;
        }
    }
    return std::nullopt;
}

int projectStatusOrder(const Project &project) { return project.status == QLatin1String("active") ? 0 : 1; }

namespace {

// Sorts by a key computed once per project (a time's conversion to the epoch
// and a lower-cased name cost more than the comparison itself); equal keys
// keep their order.
template <typename Key, typename Less>
QList<Project> sortedByKey(const QList<Project> &projects, Key key, Less less) {
    using K = std::decay_t<decltype(key(projects.front()))>;
    // Pairs each key with its project's index, so the sort moves only the small pairs and each
    // project is copied once, afterwards.
    std::vector<std::pair<K, qsizetype>> keyed;
    keyed.reserve(projects.size());
    for (qsizetype i = 0; i < projects.size(); ++i) {
        keyed.emplace_back(key(projects[i]), i);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto &a, const auto &b) { return less(a.first, b.first); });
    QList<Project> sorted;
    sorted.reserve(projects.size());
    for (const auto &entry : keyed) {
        sorted.append(projects[entry.second]);
    }
    return sorted;
}

} // namespace

QList<Project> sortProjectList(const QList<Project> &projects, ProjectSort sort, const QList<qint64> &customOrder,
                               const QHash<qint64, Timestamp> &lastConnected) {
    if (projects.isEmpty()) {
        return projects;
    }
    switch (sort) {
    case ProjectSort::connectedDesc: {
        // Active first; then connected ones, newest first; never-connected last.
        auto key = [&](const Project &p) {
            // A project without id, or whose id has no entry, counts as never connected.
            const auto it = p.id ? lastConnected.constFind(*p.id) : lastConnected.constEnd();
            const bool connected = it != lastConnected.constEnd();
            // Example: A is active and connected at 100, B is inactive and connected at 200, and C
            // is active and never connected. Their keys (0,0,-100), (1,0,-200) and (0,1,0) put
            // them in the order A, C, B. Negating the time puts the larger, newer time first.
            return std::tuple<int, int, qint64>(projectStatusOrder(p), connected ? 0 : 1,
                                                connected ? -it->microsecondsSinceEpoch() : 0);
        };
        return sortedByKey(projects, key, std::less<>());
    }
    case ProjectSort::nameAsc:
        // toLower makes the comparison ignore case; QString's operator< then compares UTF-16 code
        // units, and names that are equal in lower case keep their input order.
        return sortedByKey(projects, [](const Project &p) { return p.name.toLower(); }, std::less<QString>());
    case ProjectSort::nameDesc:
        return sortedByKey(projects, [](const Project &p) { return p.name.toLower(); }, std::greater<QString>());
    case ProjectSort::createdDesc:
        return sortedByKey(projects, [](const Project &p) { return p.createdAt.microsecondsSinceEpoch(); },
                           std::greater<qint64>());
    case ProjectSort::createdAsc:
        return sortedByKey(projects, [](const Project &p) { return p.createdAt.microsecondsSinceEpoch(); },
                           std::less<qint64>());
    case ProjectSort::custom: {
        // Example: customOrder [3,1,3] gives positions {3: 2, 1: 1} and unlisted 3. Projects with
        // ids 7, 3, 1 and none get the keys 3, 2, 1, 3 and come out as 1, 3, 7, none.
        QHash<qint64, qsizetype> position;
        for (qsizetype i = 0; i < customOrder.size(); ++i) {
            position.insert(customOrder[i], i); // a repeated id takes its last index
        }
        const qsizetype unlisted = customOrder.size();
        return sortedByKey(projects, [&](const Project &p) { return p.id ? position.value(*p.id, unlisted) : unlisted; },
                           std::less<qsizetype>());
    }
    }
    // Reached only for a sort value outside the enum; the list is returned unsorted.
    return projects;
}
