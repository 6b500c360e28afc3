#pragma once

#include "core/models/agent.h"
#include "core/models/job.h"
#include "core/services/utf8_stream_decoder.h"
#include "features/current_work/job_detail_model.h"
#include "lib/platform/app_lifecycle.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class AppContext;
class Router;
class SessionOutput;
struct OverlayOptions;
class TerminalWidget;
class IconButton;
class EmptyState;
class ProgressRing;
class TextLabel;
class QStackedWidget;
class QVBoxLayout;
class QKeyEvent;
class SessionLoggedBanner;

// Time limits of the job screen; tests shorten them.
struct JobScreenOptions {
    // The whole connection attempt.
    std::chrono::milliseconds connectLimit{std::chrono::seconds(90)};
    // The copy of the session's summary into the job.
    std::chrono::milliseconds summaryInterval{std::chrono::seconds(5)};
};

// The screen of one job: it opens the job's SSH session (or attaches to the
// one that runs), shows it in a terminal, keeps the job record in step
// (status, summary, connection time) and offers the session's controls.
//
// Every attempt is a run: creation, Connect, Reconnect, Retry, Disconnect
// and a return to the foreground each start a new one, and after every wait
// a run that a newer one replaced changes nothing. The job's outcome (running,
// error, idle) is written even when the screen went during the wait; only
// the screen's own work is dropped then. Leaving the screen keeps the session.
class JobDetailScreen : public PageScaffold {
    Q_OBJECT
public:
    JobDetailScreen(AppContext &context, Router &router, qint64 jobId, bool rawSsh, JobScreenOptions options = {},
                    QWidget *parent = nullptr);
    ~JobDetailScreen() override;

    // ---- state --------------------------------------------------------------------
    JobConnectionState connectionState() const;
    bool isConnected() const { return _connected; }
    bool isConnecting() const { return _connecting; }
    bool isRunInProgress() const { return _inProgress; }
    const std::optional<QString> &error() const { return _error; }
    const QString &statusText() const { return _statusText; }
    const std::optional<Agent> &agent() const { return _agent; }
    const std::optional<QString> &projectSlug() const { return _projectSlug; }
    // None until the agent is loaded.
    std::optional<QString> sessionKey() const;
    TerminalWidget *terminal() const { return _terminal; }
    double fontSize() const { return _fontSize; }
    // The screen's own claim on the wake lock.
    const QString &wakeLockOwner() const { return _wakeOwner; }
    bool isSessionLogged() const;
    bool hasPortForwards() const;

    // ---- actions ------------------------------------------------------------------
    void reconnect();
    void disconnectSession();
    // Action 8: Disconnect while connected, Connect otherwise.
    void toggleConnection();
    void showVoiceInput();
    void showForwardSheet();
    void previousWindow();
    void nextWindow();
    void newWindow();
    void openViewer();

    // ---- terminal callbacks -------------------------------------------------------
    // True when the text went to the session.
    bool handleTerminalInput(const QString &text);
    void handleTerminalRawInput(const QByteArray &bytes);
    void handleTerminalResize(int columns, int rows);

    // The application came back to the front (or went away).
    void lifecycleChanged(AppLifecycleState state);

    // The app bar's action buttons, by their tooltip's catalogue key.
    IconButton *action(const char *name) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> _initializeConnection(quint64 run);
    QCoro::Task<void> _disconnect(quint64 run);
    QCoro::Task<void> _reconnect(quint64 run);
    void _attach(SessionOutput *stream);
    // The keys go to the terminal again (when one shows and no dialog or
    // sheet covers the page), once the current event is done.
    void _focusTerminalSoon();
    // After the password prompt: the keys go to what the body shows next,
    // the terminal or the failed view's button, once the current event is
    // done.
    void _focusBodySoon();
    // Opens a sheet of this screen; the terminal takes the keys back when it
    // closes.
    void _openSheet(QWidget *sheet, const OverlayOptions &options);
    void _streamEnded();
    void _startSummaryUpdates();
    void _stopReadAloud();
    void _closePrompt();
    void _sendWindowKey(const QString &key);
    // A chord of the job screen pressed while the keys are on this page
    // (`watched`: the widget the key is going to).
    bool _handleChord(QObject *watched, QKeyEvent *event);
    void _leave();
    void render();
    void buildActions();

    AppContext &_context;
    Router &_router;
    const qint64 _jobId;
    const bool _rawSsh;
    JobScreenOptions _options;
    std::shared_ptr<RunCounter> _runs = std::make_shared<RunCounter>();
    Watch<std::optional<Job>> _job;
    Watch<bool> _ttsWatch;
    QString _wakeOwner;

    std::optional<Agent> _agent;
    std::optional<QString> _projectSlug;
    QPointer<SessionOutput> _stream;
    bool _hasStream = false;
    std::optional<QString> _error;
    bool _connecting = false;
    // A password prompt of this screen closed and the body it leads to has
    // not taken the keys yet.
    bool _promptClosed = false;
    bool _connected = false;
    bool _inProgress = false;
    QString _statusText;
    QTimer _summaryTimer;
    // The receiver of the sheets' closings. A member, it goes before the
    // widget's own teardown closes the sheets this screen owns.
    QObject _sheetWatch;
    QMetaObject::Connection _readAloud;
    std::shared_ptr<Utf8StreamDecoder> _readAloudDecoder;
    bool _firstResize = false;
    double _fontSize = 14.0;

    QStackedWidget *_pages;
    QWidget *_loadingPage;
    TextLabel *_message;
    QStackedWidget *_bodies;
    QWidget *_connectingPanel;
    TextLabel *_connectingText;
    EmptyState *_failedView;
    QWidget *_notConnectedPanel;
    QWidget *_terminalHost;
    QVBoxLayout *_terminalLayout;
    SessionLoggedBanner *_banner;
    TerminalWidget *_terminal = nullptr;
    QPointer<QWidget> _promptOwner;
    IconButton *_back = nullptr;
    IconButton *_prev = nullptr;
    IconButton *_next = nullptr;
    IconButton *_newWindow = nullptr;
    IconButton *_viewer = nullptr;
    IconButton *_forwards = nullptr;
    IconButton *_mic = nullptr;
    IconButton *_reconnectButton = nullptr;
    IconButton *_toggle = nullptr;
};
