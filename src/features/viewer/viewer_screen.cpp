/*
 * Shows an agent's viewer page. The screen watches the agent's details and, once they are there,
 * finds the page's path with a command over the session's SSH service, fetches the file, builds
 * the document on a worker thread and shows it in a read-only browser. A stacked widget holds five
 * views (agent loading, agent message, error, page and placeholder), and render() picks one from
 * the state alone: the watch, _loading, _loaded, _error and _resolvedPath. Every step that changes
 * that state calls render() afterwards, and a second refresh is refused while one runs.
 */
#include "features/viewer/viewer_screen.h"

#include "core/providers/app_context.h"
#include "features/viewer/viewer_model.h"
#include "features/viewer/viewer_page.h"
#include "lib/async/errors.h"
#include "lib/async/timeout.h"
#include "lib/platform/url_opener.h"
#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/themed.h"

#include <QKeyEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace {

const QColor pageBackground(0x1e, 0x1e, 0x1e);

// Auto-filled so the Window colour set here is painted behind the children; without it the panel
// would show its parent's background.
QWidget *darkPanel() {
    auto *panel = new QWidget();
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, pageBackground);
    panel->setPalette(pal);
    return panel;
}

} // namespace

ViewerScreen::ViewerScreen(AppContext &context, Router &router, qint64 agentId, std::optional<QString> projectSlug,
                           QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router), _agentId(agentId),
      _projectSlug(std::move(projectSlug)) {
    setObjectName(QStringLiteral("viewerScreen"));

    // The ring and the refresh button share one place in the app bar: render() shows the ring
    // while a refresh runs and the button otherwise.
    _actionRing = new ProgressRing(20, 2.5);
    _actionRing->setObjectName(QStringLiteral("viewerRefreshing"));
    _refreshButton = new IconButton(MaterialIcon::refresh);
    _refreshButton->setObjectName(QStringLiteral("viewerFetchLatest"));
    auto *actionHost = new QWidget();
    auto *actionRow = new QHBoxLayout(actionHost);
    actionRow->setContentsMargins(0, 0, 8, 0);
    actionRow->addWidget(_actionRing);
    actionRow->addWidget(_refreshButton);
    appBar()->addAction(actionHost);
    connect(_refreshButton, &QToolButton::clicked, this, &ViewerScreen::refresh);

    _stack = new QStackedWidget();
    _agentLoading = centredBox(new ProgressRing());
    _agentMessage = new TextLabel(QString(), TextRole::bodyLarge, ColorRole::onSurfaceVariant);
    _agentMessage->setObjectName(QStringLiteral("viewerAgentMessage"));
    _agentMessage->setWordWrap(true);
    _agentMessage->setAlignment(Qt::AlignCenter);
    _errorHost = new QWidget();
    // The layout takes the host as its parent, and render() adds each new error view into it.
    new QVBoxLayout(_errorHost);
    _errorHost->layout()->setContentsMargins(0, 0, 0, 0);

    _browser = new ViewerBrowser();
    _browser->setObjectName(QStringLiteral("viewerPage"));
    // Enter on a link: a web address opens in the desktop's browser; the
    // page's other links (relative ones, other schemes) open nothing.
    connect(_browser, &ViewerBrowser::linkOpenRequested, this, [](const QUrl &url) { openUrl(url); });

    _placeholder = darkPanel();
    _placeholder->setObjectName(QStringLiteral("viewerPlaceholder"));
    auto *column = new QVBoxLayout(_placeholder);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    _placeholderRing = new ProgressRing(40, 4);
    _placeholderIcon = new IconView(MaterialIcon::web, 48, QColor(0x9e, 0x9e, 0x9e));
    _placeholderText = new TextLabel(QString(), TextRole::bodyLarge, QColor(0xe0, 0xe0, 0xe0));
    _placeholderText->setObjectName(QStringLiteral("viewerPlaceholderText"));
    _placeholderPath = new TextLabel(QString(), TextRole::bodySmall, QColor(0x9e, 0x9e, 0x9e));
    _placeholderPath->setObjectName(QStringLiteral("viewerPath"));
    _placeholderPath->setWordWrap(true);
    _placeholderPath->setAlignment(Qt::AlignCenter);
    _loadButton = new Button(QString(), ButtonVariant::tonal, MaterialIcon::refresh);
    _loadButton->setObjectName(QStringLiteral("viewerLoad"));
    connect(_loadButton, &QPushButton::clicked, this, &ViewerScreen::refresh);
    column->addWidget(_placeholderRing, 0, Qt::AlignHCenter);
    column->addWidget(_placeholderIcon, 0, Qt::AlignHCenter);
    column->addWidget(_placeholderText, 0, Qt::AlignHCenter);
    column->addWidget(_placeholderPath);
    column->addWidget(_loadButton, 0, Qt::AlignHCenter);
    column->addStretch(1);

    _stack->addWidget(_agentLoading);
    _stack->addWidget(_agentMessage);
    _stack->addWidget(_errorHost);
    _stack->addWidget(_browser);
    _stack->addWidget(_placeholder);
    setBody(_stack);

    // Each change of the agent's details renders again, and the first render that finds an agent
    // also starts the first load.
    _agent = context.agentDetailProvider().watch(agentId, [this] { render(); });
    // render() sets the localised texts, so a locale change only needs the tooltip set and a new
    // render.
    onLocaleChange(this, [this] {
        _refreshButton->setToolTip(l10n().viewerFetchLatest());
        render();
    });
}

ViewerScreen::~ViewerScreen() = default;

void ViewerScreen::keyPressEvent(QKeyEvent *event) {
    // Escape leaves the viewer, as its back button does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit appBar()->backRequested();
        return;
    }
    PageScaffold::keyPressEvent(event);
}

// Nothing happens while a refresh runs, or while the agent is still loading, failed or was not
// found. The refresh gets its own copy of the agent.
void ViewerScreen::refresh() {
    const AsyncValue<std::optional<Agent>> state = _agent.state();
    if (_loading || !state.hasValue() || !state.value()) {
        return;
    }
    _refresh(*state.value());
}

// Without an agent the actions are hidden, and the view tells a failed lookup, a missing agent and
// one still loading apart.
void ViewerScreen::render() {
    const AsyncValue<std::optional<Agent>> state = _agent.state();
    const bool hasAgent = state.hasValue() && state.value().has_value();
    if (!hasAgent) {
        appBar()->setTitle(l10n().viewerTitle());
        _actionRing->hide();
        _refreshButton->hide();
        if (state.hasError()) {
            _agentMessage->setText(l10n().errorWithDetail(state.errorText()));
            _stack->setCurrentWidget(_agentMessage);
        } else if (state.hasValue()) {
            _agentMessage->setText(l10n().agentNotFound());
            _stack->setCurrentWidget(_agentMessage);
        } else {
            _stack->setCurrentWidget(_agentLoading);
        }
        return;
    }
    const Agent &agent = *state.value();
    appBar()->setTitle(agent.name);
    _actionRing->setVisible(_loading);
    _refreshButton->setVisible(!_loading);
    // The first load goes onto the event loop rather than running here, since a refresh itself
    // calls render(). The flag keeps later renders from starting it again.
    if (!_firstLoadRequested) {
        _firstLoadRequested = true;
        QPointer<ViewerScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) {
                self->refresh();
            }
        });
    }
    // An error wins over a loaded page, so a failed later refresh hides the old page even though
    // _loaded stays true. Each render with an error builds a new view with its Retry button and
    // drops the previous one.
    if (_error) {
        const ViewerErrorDescription description = describeViewerError(*_error);
        if (_errorView) {
            _errorView->deleteLater();
        }
        auto *retry = new Button(l10n().actionRetry(), ButtonVariant::tonal, MaterialIcon::refresh);
        retry->setObjectName(QStringLiteral("actionRetry"));
        connect(retry, &QPushButton::clicked, this, &ViewerScreen::refresh);
        _errorView = new EmptyState(MaterialIcon::link_off, description.title, description.message, retry, true);
        _errorView->setObjectName(QStringLiteral("viewerError"));
        _errorHost->layout()->addWidget(_errorView);
        _stack->setCurrentWidget(_errorHost);
        return;
    }
    // A cleared error (a refresh has started) drops the view so it is not left in the host.
    if (_errorView) {
        _errorView->deleteLater();
        _errorView = nullptr;
    }
    // A loaded page stays up during a later refresh, with only the app bar's ring showing that
    // work is going on.
    if (_loaded) {
        _stack->setCurrentWidget(_browser);
        return;
    }
    // Before any page, the placeholder shows a ring and the loading text while loading, else the
    // icon, the no-content text and the Load button. The path line shows the resolved path once it
    // is known.
    _placeholderRing->setVisible(_loading);
    _placeholderIcon->setVisible(!_loading);
    _placeholderText->setText(_loading ? l10n().viewerLoading() : l10n().viewerNoContent());
    _placeholderPath->setText(_resolvedPath.value_or(unresolvedViewerPath()));
    _loadButton->setText(l10n().viewerLoad());
    _loadButton->setVisible(!_loading);
    _stack->setCurrentWidget(_placeholder);
}

// The path printed by the resolve command, which runs through the session's key with its output
// capped and within the script timeout. A run that fails, times out or prints nothing falls back
// to the path in the agent's environment, then to the default for the key, so a failed command
// still gives a path to fetch.
QCoro::Task<QString> ViewerScreen::_resolveViewerPath(Agent agent, QString key) {
    SshService &ssh = _context.sshServiceProvider();
    const std::chrono::milliseconds timeout = _timeouts.script;
    QString output;
    try {
        QCoro::Task<QString> run = ssh.runCommand(key, buildResolveCommand(key, agent.sessionManager), kViewerScriptOutputLimit);
        output = co_await withTimeout(std::move(run), timeout, QStringLiteral("Remote command timed out"));
    } catch (...) {
        output.clear();
    }
    if (!output.isEmpty()) {
        co_return output;
    }
    if (const auto fromEnvironment = viewerPathFromEnvironment(agent.envVars)) {
        co_return *fromEnvironment;
    }
    co_return defaultViewerPath(key);
}

// This guard repeats refresh()'s, so the first load and the buttons cannot start two runs. The
// screen can be destroyed during any co_await, so self is checked after each one before any member
// is touched; a gone screen ends the coroutine with no render and no signal.
QCoro::Task<void> ViewerScreen::_refresh(Agent agent) {
    if (_loading) {
        co_return;
    }
    QPointer<ViewerScreen> self(this);
    _loading = true;
    _error.reset();
    render();
    SshService &ssh = _context.sshServiceProvider();
    const std::chrono::milliseconds fetchTimeout = _timeouts.fetch;
    try {
        const QString key = SshService::effectiveScreenName(agent, _projectSlug);
        const QString path = co_await _resolveViewerPath(agent, key);
        if (!self) {
            co_return;
        }
        // The path is shown before the fetch starts, so a slow or failing fetch names the file it
        // was after.
        _resolvedPath = path;
        render();
        QCoro::Task<QString> fetch = ssh.fetchFile(key, path, fetchTimeout);
        const QString text = co_await std::move(fetch);
        if (!self) {
            co_return;
        }
        // The worker gets copies of the text and the path, plus the UI thread, to which
        // buildViewerPage hands the document so the browser here can use it.
        QThread *ui = thread();
        QFuture<std::shared_ptr<ViewerPage>> build = QtConcurrent::run([text, path, ui] {
            return std::make_shared<ViewerPage>(buildViewerPage(text, path, ui));
        });
        std::shared_ptr<ViewerPage> page = co_await build;
        if (!self) {
            co_return;
        }
        _browser->showPage(std::move(page->document));
        _loading = false;
        _loaded = true;
        render();
    } catch (...) {
        // The message is taken before the self check, since it needs only the exception.
        const QString failure = ::errorText(std::current_exception());
        if (!self) {
            co_return;
        }
        _loading = false;
        _error = failure;
        render();
    }
    // Reached after both a shown page and an error. It is not reached after an early return, when
    // a run was already going or the screen went away.
    emit refreshFinished();
}
