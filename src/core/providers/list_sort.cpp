#include "core/providers/list_sort.h"

#include <algorithm>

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
    return QString();
}

std::optional<ProjectSort> projectSortFromName(QStringView name) {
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

QList<Project> sortProjectList(const QList<Project> &projects, ProjectSort sort, const QList<qint64> &customOrder,
                               const QHash<qint64, Timestamp> &lastConnected) {
    QList<Project> sorted = projects;
    auto byKey = [&sorted](auto key, auto less) {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const Project &a, const Project &b) { return less(key(a), key(b)); });
    };
    switch (sort) {
    case ProjectSort::connectedDesc: {
        auto timeOf = [&](const Project &p) -> std::optional<Timestamp> {
            if (!p.id) {
                return std::nullopt;
            }
            auto it = lastConnected.constFind(*p.id);
            return it == lastConnected.constEnd() ? std::nullopt : std::optional<Timestamp>(*it);
        };
        std::stable_sort(sorted.begin(), sorted.end(), [&](const Project &a, const Project &b) {
            const int sa = projectStatusOrder(a);
            const int sb = projectStatusOrder(b);
            if (sa != sb) {
                return sa < sb;
            }
            const auto ta = timeOf(a);
            const auto tb = timeOf(b);
            if (ta && tb) {
                return *ta > *tb;
            }
            return ta.has_value() && !tb.has_value();
        });
        break;
    }
    case ProjectSort::nameAsc:
        byKey([](const Project &p) { return p.name.toLower(); }, std::less<QString>());
        break;
    case ProjectSort::nameDesc:
        byKey([](const Project &p) { return p.name.toLower(); }, std::greater<QString>());
        break;
    case ProjectSort::createdDesc:
        byKey([](const Project &p) { return p.createdAt; }, std::greater<Timestamp>());
        break;
    case ProjectSort::createdAsc:
        byKey([](const Project &p) { return p.createdAt; }, std::less<Timestamp>());
        break;
    case ProjectSort::custom: {
        QHash<qint64, qsizetype> position;
        for (qsizetype i = 0; i < customOrder.size(); ++i) {
            position.insert(customOrder[i], i); // a repeated id takes its last index
        }
        const qsizetype unlisted = customOrder.size();
        byKey([&](const Project &p) { return p.id ? position.value(*p.id, unlisted) : unlisted; },
              std::less<qsizetype>());
        break;
    }
    }
    return sorted;
}
