#pragma once

#include "core/models/project.h"
#include "core/models/timestamp.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The order of the projects list and the project sidebar, stored by name.
enum class ProjectSort { connectedDesc, nameAsc, nameDesc, createdDesc, createdAsc, custom };
// The order of the agents list, stored by name.
enum class AgentSort { custom, nameAsc, nameDesc, typeAsc };

inline constexpr ProjectSort kAllProjectSorts[] = {ProjectSort::connectedDesc, ProjectSort::nameAsc,
                                                   ProjectSort::nameDesc,      ProjectSort::createdDesc,
                                                   ProjectSort::createdAsc,    ProjectSort::custom};
inline constexpr AgentSort kAllAgentSorts[] = {AgentSort::custom, AgentSort::nameAsc, AgentSort::nameDesc,
                                               AgentSort::typeAsc};

// The value's name ("connectedDesc"), and the value of a name (nothing for
// a name no value has).
QString projectSortName(ProjectSort sort);
std::optional<ProjectSort> projectSortFromName(QStringView name);
QString agentSortName(AgentSort sort);
std::optional<AgentSort> agentSortFromName(QStringView name);

// 0 for a project whose status is "active", else 1.
int projectStatusOrder(const Project &project);

// The projects in the order of `sort` (a new list; equal ones keep their
// order). connectedDesc: active first, then the newest last connection first,
// never-connected last. nameAsc/nameDesc: lower-cased names by character
// code. createdDesc/createdAsc: by creation time. custom: by position in
// `customOrder` (an id listed twice takes its last position), unlisted last.
QList<Project> sortProjectList(const QList<Project> &projects, ProjectSort sort, const QList<qint64> &customOrder,
                               const QHash<qint64, Timestamp> &lastConnected);
