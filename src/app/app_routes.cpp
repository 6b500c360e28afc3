/*
 * Turns locations into screens. The routes functions build location strings, appPageFor reads a
 * matched pattern and its parameters into an AppPage value, pageFor makes the widget for that
 * value, and registerAppRoutes wires both into the Router. Every route and the unknown-location
 * case share one builder, so each location goes from pattern to page value to widget. The pattern
 * strings compared in appPageFor must equal those registered, or the location falls through to the
 * unknown page. Shell routes get a ScaffoldWithNav frame, and the second shell callback puts a new
 * page into an existing frame.
 */
#include "app/app_routes.h"

#include "core/providers/app_context.h"
#include "features/agents/agent_detail_screen.h"
#include "features/agents/agents_screen.h"
#include "features/agents/port_forwards_screen.h"
#include "features/projects/project_detail_screen.h"
#include "features/projects/projects_screen.h"
#include "features/current_work/current_work_screen.h"
#include "features/current_work/job_detail_screen.h"
#include "features/onboarding/first_start_offers.h"
#include "features/settings/settings_screen.h"
#include "features/logs/log_agent_picker_screen.h"
#include "features/logs/log_viewer_screen.h"
#include "features/viewer/viewer_screen.h"
#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/page_scaffold.h"
#include "shared/widgets/scaffold_with_nav.h"

#include <QRegularExpression>

namespace routes {

// With rawSsh the path gets a rawSsh=true query; appPageFor reads only that exact value as true.
QString job(qint64 jobId, bool rawSsh) {
    const QString path = QStringLiteral("/jobs/%1").arg(jobId);
    return rawSsh ? buildLocation(path, {{QStringLiteral("rawSsh"), QStringLiteral("true")}}) : path;
}

// No id gives /agents/new, which appPageFor turns back into an agent detail page without an id.
QString agent(std::optional<qint64> agentId) {
    return agentId ? QStringLiteral("/agents/%1").arg(*agentId) : QStringLiteral("/agents/new");
}

QString project(qint64 projectId) { return QStringLiteral("/projects/%1").arg(projectId); }

QString logsOf(qint64 agentId) { return QStringLiteral("/logs/%1").arg(agentId); }

// The project slug travels as a query parameter, added only when one is given.
QString viewer(qint64 agentId, const std::optional<QString> &projectSlug) {
    const QString path = QStringLiteral("/viewer/%1").arg(agentId);
    if (!projectSlug) {
        return path;
    }
    return buildLocation(path, {{QStringLiteral("projectSlug"), *projectSlug}});
}

} // namespace routes

namespace {

// Ids in paths are decimal whole numbers; anything else opens no page.
std::optional<qint64> decimalId(const QString &text) {
    // At most 18 digits, so toLongLong cannot overflow: the largest such number,
    // 999,999,999,999,999,999, is below the qint64 limit of about 9.22e18. Leading zeros pass
    // ("007" gives 7); signs, spaces and empty text do not.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    return text.toLongLong();
}

} // namespace

AppPage appPageFor(const RouteState &state) {
    const QString &p = state.pattern;
    // Built up front and returned by every branch that rejects its parameters, and by any pattern
    // not listed.
    const pages::Unknown unknown{state.location};
    if (p == u"/") {
        return pages::CurrentWork{};
    }
    if (p == u"/agents") {
        return pages::Agents{};
    }
    if (p == u"/projects") {
        return pages::Projects{};
    }
    if (p == u"/settings") {
        return pages::Settings{};
    }
    if (p == u"/forwards") {
        return pages::Forwards{};
    }
    if (p == u"/logs") {
        return pages::LogAgentPicker{};
    }
    if (p == u"/jobs/:id") {
        const auto id = decimalId(state.param(QStringLiteral("id")));
        if (!id) {
            return unknown;
        }
        // Any rawSsh value other than exactly "true", or no value, opens the job without it.
        return pages::Job{*id, state.queryParameter(QStringLiteral("rawSsh")) == QStringLiteral("true")};
    }
    if (p == u"/agents/:id") {
        const QString id = state.param(QStringLiteral("id"));
        // "new" is checked first because decimalId would reject it.
        if (id == u"new") {
            return pages::AgentDetail{std::nullopt};
        }
        const auto number = decimalId(id);
        if (!number) {
            return unknown;
        }
        return pages::AgentDetail{*number};
    }
    if (p == u"/projects/:id") {
        const auto id = decimalId(state.param(QStringLiteral("id")));
        if (!id) {
            return unknown;
        }
        return pages::ProjectDetail{*id};
    }
    if (p == u"/logs/:agentId") {
        const auto id = decimalId(state.param(QStringLiteral("agentId")));
        if (!id) {
            return unknown;
        }
        return pages::LogViewer{*id};
    }
    if (p == u"/viewer/:agentId") {
        const auto id = decimalId(state.param(QStringLiteral("agentId")));
        if (!id) {
            return unknown;
        }
        // The slug is passed on as the router gives it, with no check made on it.
        return pages::Viewer{*id, state.queryParameter(QStringLiteral("projectSlug"))};
    }
    return unknown;
}

namespace {

// A page whose screen is not part of the application yet: its title in the
// app bar and the shared placeholder.
class PlaceholderPage : public PageScaffold {
public:
    // The title is a function, called again on every locale change, so a translated title follows
    // the current language in both the app bar and the empty state.
    PlaceholderPage(std::function<QString()> title, MaterialIcon icon, QWidget *parent)
        : PageScaffold(QString(), parent), _titleText(std::move(title)) {
        _empty = new EmptyState(icon, QString());
        setBody(_empty);
        onLocaleChange(this, [this] {
            const QString text = _titleText();
            appBar()->setTitle(text);
            _empty->setTitle(text);
        });
    }

private:
    std::function<QString()> _titleText;
    EmptyState *_empty;
};

// Each screen takes the application context and the router it lives in,
// and is made inside `parent`, where it stays.
QWidget *pageFor(const AppPage &page, AppContext &context, Router &router, QWidget *parent) {
    // std::visit with an if constexpr chain picks the screen for each alternative. Whatever type
    // reaches the final branch must carry a location, which becomes the title.
    return std::visit(
        [&context, &router, parent](const auto &p) -> QWidget * {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, pages::CurrentWork>) {
                auto *screen = new CurrentWorkScreen(context, router, parent);
                // While no agent exists: the backups, then the first-run wizard.
                QObject::connect(screen, &CurrentWorkScreen::emptyAgentsFirstFrame, screen,
                                 [&context, &router, screen](QWidget *emptyView) {
                                     runFirstStartOffers(emptyView, screen, context, &router);
                                 });
                return screen;
            } else if constexpr (std::is_same_v<P, pages::Agents>) {
                return new AgentsScreen(context, router, parent);
            } else if constexpr (std::is_same_v<P, pages::Projects>) {
                return new ProjectsScreen(context, router, parent);
            } else if constexpr (std::is_same_v<P, pages::Settings>) {
                return new SettingsScreen(context, router, parent);
            } else if constexpr (std::is_same_v<P, pages::Job>) {
                return new JobDetailScreen(context, router, p.id, p.rawSsh, {}, parent);
            } else if constexpr (std::is_same_v<P, pages::AgentDetail>) {
                return new AgentDetailScreen(context, router, p.id, parent);
            } else if constexpr (std::is_same_v<P, pages::ProjectDetail>) {
                return new ProjectDetailScreen(context, router, p.id, parent);
            } else if constexpr (std::is_same_v<P, pages::Forwards>) {
                return new PortForwardsScreen(context, router, parent);
            } else if constexpr (std::is_same_v<P, pages::LogAgentPicker>) {
                return new LogAgentPickerScreen(context, router, parent);
            } else if constexpr (std::is_same_v<P, pages::LogViewer>) {
                return new LogViewerScreen(context, router, p.agentId, parent);
            } else if constexpr (std::is_same_v<P, pages::Viewer>) {
                return new ViewerScreen(context, router, p.agentId, p.projectSlug, parent);
            } else {
                // A location the application never makes: its own text as the title.
                const QString location = p.location;
                // The location is captured by value, so the title function owns its text rather
                // than referring into the page value.
                return new PlaceholderPage([location] { return location; }, MaterialIcon::link_off, parent);
            }
        },
        page);
}

} // namespace

void registerAppRoutes(Router &router, AppContext &context) {
    // Pointers are captured so the builder can be copied into every route. The router and the
    // context must outlive all routes built with it.
    AppContext *ctx = &context;
    Router *routerPtr = &router;
    auto build = [ctx, routerPtr](const RouteState &state, QWidget *parent) {
        return pageFor(appPageFor(state), *ctx, *routerPtr, parent);
    };
    // The four top-level locations are shell routes, shown inside the navigation frame; the others
    // are registered as plain routes.
    router.addShellRoute(QStringLiteral("/"), build);
    router.addShellRoute(QStringLiteral("/agents"), build);
    router.addShellRoute(QStringLiteral("/projects"), build);
    router.addShellRoute(QStringLiteral("/settings"), build);
    router.addRoute(QStringLiteral("/jobs/:id"), build);
    router.addRoute(QStringLiteral("/agents/:id"), build);
    router.addRoute(QStringLiteral("/projects/:id"), build);
    router.addRoute(QStringLiteral("/forwards"), build);
    router.addRoute(QStringLiteral("/logs"), build);
    router.addRoute(QStringLiteral("/logs/:agentId"), build);
    router.addRoute(QStringLiteral("/viewer/:agentId"), build);
    // Unmatched locations reach the same builder, where appPageFor ends in pages::Unknown for any
    // pattern it does not list.
    router.setUnknownBuilder(build);
    Router *r = &router;
    // The first callback makes the frame, with the tab matching the location selected. The second
    // puts a new page into a frame the first one made, which the static_cast takes for granted.
    router.setShellBuilder(
        [r](const RouteState &state, QWidget *page, QWidget *parent) {
            return new ScaffoldWithNav(page, selectedTabIndex(state.location), r, parent);
        },
        [](QWidget *frame, QWidget *page) { static_cast<ScaffoldWithNav *>(frame)->setChild(page); });
}
