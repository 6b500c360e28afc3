#pragma once

#include "core/models/agent.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class AppContext;
class Router;
class QStackedWidget;
class ProgressRing;
class IconButton;
class IconView;
class TextLabel;
class Button;
class EmptyState;
class ViewerBrowser;

// Time limits of the viewer; tests shorten them.
// Output of the path script beyond this is not read; the path then comes
// from the agent's environment or the default.
inline constexpr qint64 kViewerScriptOutputLimit = 64 * 1024;

struct ViewerTimeouts {
    std::chrono::milliseconds script{std::chrono::seconds(20)};
    std::chrono::milliseconds fetch{std::chrono::seconds(60)};
};

// The page a running session's tool writes on its host (VELMAST_VIEWER),
// found over the live session's connection, read over SFTP and shown dark.
// It never opens a connection itself.
class ViewerScreen : public PageScaffold {
    Q_OBJECT
public:
    ViewerScreen(AppContext &context, Router &router, qint64 agentId, std::optional<QString> projectSlug,
                 QWidget *parent = nullptr);
    ~ViewerScreen() override;

    void setTimeouts(ViewerTimeouts timeouts) { _timeouts = timeouts; }

    bool isLoading() const { return _loading; }
    bool isLoaded() const { return _loaded; }
    std::optional<QString> errorText() const { return _error; }
    std::optional<QString> resolvedPath() const { return _resolvedPath; }
    ViewerBrowser *browser() const { return _browser; }
    // Starts a refresh, as the refresh button does (nothing while one runs).
    void refresh();

signals:
    // A refresh ended, with or without a page (for tests and tools).
    void refreshFinished();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    QCoro::Task<void> _refresh(Agent agent);
    QCoro::Task<QString> _resolveViewerPath(Agent agent, QString key);

    AppContext &_context;
    Router &_router;
    qint64 _agentId;
    std::optional<QString> _projectSlug;
    ViewerTimeouts _timeouts;
    Watch<std::optional<Agent>> _agent;

    bool _loading = false;
    bool _loaded = false;
    std::optional<QString> _error;
    std::optional<QString> _resolvedPath;
    bool _firstLoadRequested = false;

    QStackedWidget *_stack;
    QWidget *_agentLoading;
    TextLabel *_agentMessage;
    EmptyState *_errorView = nullptr;
    QWidget *_errorHost;
    ViewerBrowser *_browser;
    QWidget *_placeholder;
    ProgressRing *_placeholderRing;
    IconView *_placeholderIcon;
    TextLabel *_placeholderText;
    TextLabel *_placeholderPath;
    Button *_loadButton;
    ProgressRing *_actionRing;
    IconButton *_refreshButton;
};
