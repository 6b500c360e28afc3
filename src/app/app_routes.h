#pragma once

#include "lib/router/location.h"

#include <QString>

#include <optional>
#include <variant>

class AppContext;
class Router;

// Every location of the application and what it opens.
namespace routes {
inline constexpr const char *currentWork = "/";
inline constexpr const char *agents = "/agents";
inline constexpr const char *projects = "/projects";
inline constexpr const char *settings = "/settings";
inline constexpr const char *forwards = "/forwards";
inline constexpr const char *logs = "/logs";

// "/jobs/12", with "?rawSsh=true" for a plain shell.
QString job(qint64 jobId, bool rawSsh = false);
// "/agents/3"; no id: "/agents/new", the editor for a new agent.
QString agent(std::optional<qint64> agentId);
QString project(qint64 projectId);
QString logsOf(qint64 agentId);
// "/viewer/4", with the project slug as a query parameter when given.
QString viewer(qint64 agentId, const std::optional<QString> &projectSlug = std::nullopt);
} // namespace routes

// What a matched location opens, with its parsed arguments.
namespace pages {
struct CurrentWork {};
struct Agents {};
struct Projects {};
struct Settings {};
struct Job {
    qint64 id;
    bool rawSsh;
};
struct AgentDetail {
    std::optional<qint64> id; // none: a new agent
};
struct ProjectDetail {
    qint64 id;
};
struct Forwards {};
struct LogAgentPicker {};
struct LogViewer {
    qint64 agentId;
};
struct Viewer {
    qint64 agentId;
    std::optional<QString> projectSlug;
};
// A location outside the table, or an id that is not a decimal whole number.
struct Unknown {
    QString location;
};
} // namespace pages

using AppPage = std::variant<pages::CurrentWork, pages::Agents, pages::Projects, pages::Settings, pages::Job,
                             pages::AgentDetail, pages::ProjectDetail, pages::Forwards, pages::LogAgentPicker,
                             pages::LogViewer, pages::Viewer, pages::Unknown>;

// The page of a location as the router matched it.
AppPage appPageFor(const RouteState &state);

// Fills the router with the route table: the four tabs inside the shell, the
// other locations above it, the shell's frame and the page of an unknown
// location. The first location is "/".
void registerAppRoutes(Router &router, AppContext &context);
