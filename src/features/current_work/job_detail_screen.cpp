/*
 * Loads a job, connects its agent's SSH session and shows that session in a terminal, with app-bar
 * actions for windows, the output viewer, port forwards, voice input and connection control.
 * Connect, reconnect and disconnect run as coroutines that each take a number from the shared
 * RunCounter; after every wait a run goes on only while its number is still the newest and the
 * context still exists, so a newer tap or the screen's deletion quietly supersedes it. The flags
 * those runs set (_connecting, _error, _hasStream, _connected) feed render, which picks the page,
 * the body and the visible actions. An application-wide event filter takes the Ctrl+Shift chords
 * and the volume keys before the terminal sees them.
 */
#include "features/current_work/job_detail_screen.h"

#include "core/providers/app_context.h"
#include "features/current_work/current_work_model.h"
#include "features/current_work/job_sheets.h"
#include "lib/async/errors.h"
#include "lib/async/timeout.h"
#include "lib/router/router.h"
#include "lib/terminal/view/terminal_widget.h"
#include "shared/format.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/ssh_password_dialog.h"
#include "shared/widgets/themed.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QDebug>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStackedWidget>

#include <qcoro/qcorofuture.h>

#include <atomic>

namespace {

// The values are the indices of the widgets added to _pages and _bodies in the constructor, so the
// order of the addWidget calls there must match these enums.
enum Page { loadingPage, messagePage, jobPage };
enum Body { connectingBody, failedBody, notConnectedBody, terminalBody };

// A dark panel of the job screen's own colour.
class DarkPanel : public QWidget {
public:
    explicit DarkPanel(QWidget *parent = nullptr) : QWidget(parent) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0xFF1E1E1E));
        setPalette(p);
    }
};

// The counter is static and atomic, so every screen gets its own wake-lock owner name, e.g.
// "job-screen-1" then "job-screen-2", and disabling one screen's lock never releases another
// screen's.
QString nextWakeOwner() {
    static std::atomic<quint64> counter{0};
    return QStringLiteral("job-screen-%1").arg(++counter);
}

// Waits for a database write; its failure becomes the returned text.
QCoro::Task<std::optional<QString>> awaitWrite(QFuture<void> write) {
    // Both catch branches turn the failure into text, so a failed write reaches the caller as a
    // value it can show as a notice instead of escaping the coroutine.
    try {
        co_await write;
    } catch (const std::exception &error) {
        co_return errorText(error);
    } catch (...) {
        co_return errorText(std::current_exception());
    }
    co_return std::nullopt;
}

// The catalogue's terminal texts.
TerminalTexts terminalTexts() {
    TerminalTexts texts;
    texts.keyPaste = l10n().terminalKeyPaste();
    texts.copy = l10n().actionCopy();
    texts.paste = l10n().actionPaste();
    texts.copiedUrl = [](const QString &url) { return l10n().terminalCopiedUrl(url); };
    return texts;
}

// A chord as the desktop writes key combinations ("Ctrl+Shift+H").
QString chordText(JobChord chord) { return QKeySequence(jobChordKeys(chord)).toString(QKeySequence::NativeText); }

// The first control inside `root` that Tab would reach.
QWidget *firstTabStop(QWidget *root) {
    // The walk starts at root's successor and stops when the chain comes back to root; widgets
    // outside root are skipped rather than ending the walk, because the focus chain can leave the
    // subtree and come back into it.
    for (QWidget *w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (!root->isAncestorOf(w)) {
            continue;
        }
        // A widget with a focus proxy is passed over, since setting focus on it would hand the
        // focus to the proxy instead.
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

// Builds the app bar, the three pages and the four bodies, hooks the providers, then renders once
// and schedules the first connection attempt for the next turn.
JobDetailScreen::JobDetailScreen(AppContext &context, Router &router, qint64 jobId, bool rawSsh,
                                 JobScreenOptions options, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router), _jobId(jobId), _rawSsh(rawSsh),
      _options(options), _wakeOwner(nextWakeOwner()), _statusText(jobtexts::connecting) {
    setObjectName(QStringLiteral("jobDetailScreen"));
    // Every back goes to the current-work list.
    appBar()->setAutomaticBack(false);
    _back = new IconButton(MaterialIcon::arrow_back, QString());
    _back->setObjectName(QStringLiteral("jobBack"));
    appBar()->setLeading(_back);
    connect(_back, &QToolButton::clicked, this, &JobDetailScreen::_leave);
    // Every receiver the scaffold connected to backRequested is dropped, so the only handler left
    // for a back request is _leave, the same as for the leading button.
    disconnect(appBar(), &AppBar::backRequested, nullptr, nullptr);
    connect(appBar(), &AppBar::backRequested, this, &JobDetailScreen::_leave);
    buildActions();

    _pages = new QStackedWidget(this);
    _loadingPage = new QWidget(_pages);
    auto *loadingLayout = new QVBoxLayout(_loadingPage);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new ProgressRing(40, 4, _loadingPage), 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    _pages->addWidget(_loadingPage);
    _message = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::onSurface, _pages);
    _message->setObjectName(QStringLiteral("jobMessage"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _pages->addWidget(_message);

    // The bodies stack is added last to _pages, which makes it the jobPage index; its four
    // children follow the Body order.
    _bodies = new QStackedWidget(_pages);
    _connectingPanel = new DarkPanel(_bodies);
    auto *connectingLayout = new QVBoxLayout(_connectingPanel);
    connectingLayout->addStretch(1);
    auto *ring = new ProgressRing(40, 4, _connectingPanel);
    ring->setColor(QColor(Qt::white));
    connectingLayout->addWidget(ring, 0, Qt::AlignCenter);
    connectingLayout->addSpacing(16);
    _connectingText = new TextLabel(QString(), TextRole::bodyMedium, QColor(Qt::white), _connectingPanel);
    _connectingText->setObjectName(QStringLiteral("jobStatusText"));
    _connectingText->setAlignment(Qt::AlignCenter);
    _connectingText->setWordWrap(true);
    connectingLayout->addWidget(_connectingText);
    connectingLayout->addStretch(1);
    _bodies->addWidget(_connectingPanel);

    // Both this Retry button and the Connect button below call reconnect, which first disconnects
    // any leftover session and then starts a fresh run.
    auto *retry = new Button(QString(), ButtonVariant::tonal, MaterialIcon::refresh);
    retry->setObjectName(QStringLiteral("actionRetry"));
    connect(retry, &QPushButton::clicked, this, &JobDetailScreen::reconnect);
    _failedView = new EmptyState(MaterialIcon::link_off, QString(), QString(), retry, true, _bodies);
    _failedView->setObjectName(QStringLiteral("jobFailedView"));
    _bodies->addWidget(_failedView);

    _notConnectedPanel = new DarkPanel(_bodies);
    _notConnectedPanel->setObjectName(QStringLiteral("jobNotConnected"));
    auto *idleLayout = new QVBoxLayout(_notConnectedPanel);
    idleLayout->addStretch(1);
    auto *power = new IconView(MaterialIcon::power_settings_new, 64, QColor(255, 255, 255, 138), _notConnectedPanel);
    idleLayout->addWidget(power, 0, Qt::AlignCenter);
    idleLayout->addSpacing(12);
    auto *idleText = new TextLabel(QString(), TextRole::titleMedium, QColor(255, 255, 255, 179), _notConnectedPanel);
    idleText->setObjectName(QStringLiteral("terminalNotConnected"));
    idleText->setAlignment(Qt::AlignCenter);
    idleLayout->addWidget(idleText);
    idleLayout->addSpacing(16);
    auto *connectButton = new Button(QString(), ButtonVariant::filled, MaterialIcon::play_arrow, _notConnectedPanel);
    connectButton->setObjectName(QStringLiteral("terminalConnectButton"));
    connect(connectButton, &QPushButton::clicked, this, &JobDetailScreen::reconnect);
    idleLayout->addWidget(connectButton, 0, Qt::AlignCenter);
    idleLayout->addStretch(1);
    _bodies->addWidget(_notConnectedPanel);

    // The banner sits above the terminal in one layout; each attach adds its new terminal under
    // the banner with stretch 1.
    _terminalHost = new QWidget(_bodies);
    _terminalLayout = new QVBoxLayout(_terminalHost);
    _terminalLayout->setContentsMargins(0, 0, 0, 0);
    _terminalLayout->setSpacing(0);
    _banner = new SessionLoggedBanner(_terminalHost);
    _terminalLayout->addWidget(_banner);
    _bodies->addWidget(_terminalHost);
    _pages->addWidget(_bodies);
    setBody(_pages);

    // Runs on every locale change; the render at the end refreshes the title and action tooltips,
    // which render sets from the catalogue each time.
    onLocaleChange(this, [this, retry, idleText, connectButton] {
        // The back button names both chords: it is where the keys land when
        // they leave the terminal.
        _back->setToolTip(l10n().jobBackShortcut(chordText(JobChord::back)) + QLatin1Char('\n') +
                          l10n().jobToolbarShortcut(chordText(JobChord::toolbar)));
        retry->setText(l10n().actionRetry());
        _failedView->setTitle(l10n().terminalConnectionFailed());
        idleText->setText(l10n().terminalNotConnected());
        connectButton->setText(l10n().terminalConnect());
        if (_terminal) {
            _terminal->setTexts(terminalTexts());
        }
        render();
    });

    // The watch re-renders on every change of the job; the first connection reads the job with its
    // own fetch rather than waiting on this watch.
    _job = _context.jobDetailProvider().watch(_jobId, [this] { render(); });
    _ttsWatch = _context.ttsEnabledProvider().watch();
    connect(&_context.forwardStatusProvider(), &ForwardStatusModel::changed, this, [this] { render(); });
    connect(&_context.appLifecycleProvider(), &AppLifecycle::stateChanged, this, &JobDetailScreen::lifecycleChanged);
    // While attached, copies the session's live summary into the job's record every
    // summaryInterval; _startSummaryUpdates starts this timer, and disconnect, stream end and
    // destruction stop it. Without a session key it does nothing.
    connect(&_summaryTimer, &QTimer::timeout, this, [this] {
        const auto key = sessionKey();
        if (!key) {
            return;
        }
        const std::optional<QString> summary = _context.sshServiceProvider().getSummary(*key);
        if (summary) {
            // Not waited for and not compared: the list's copy does the same.
            _context.jobRepoProvider().updateStatus(_jobId, QStringLiteral("running"), *summary);
            _context.jobsChanged();
        }
    });
    // The volume keys change the font size anywhere in the application.
    qApp->installEventFilter(this);

    // The first render shows the loading page (or the job's state if the watch already has it)
    // before any connection begins.
    render();
    // _inProgress makes lifecycleChanged ignore returns to the foreground until this run ends.
    const quint64 run = _runs->begin();
    _inProgress = true;
    // The first attempt starts once the router has placed the page: reads
    // that are already done continue at once, and a password prompt needs
    // the window's overlay host.
    QTimer::singleShot(0, this, [this, run] {
        // A Retry or Disconnect tapped before this turn has already taken a newer number, and then
        // this first attempt never starts.
        if (_runs->isCurrent(run)) {
            _initializeConnection(run);
        }
    });
}

// Stops the summary timer and read-aloud, removes the application-wide filter and the lifecycle
// connection, and releases this screen's wake-lock owner; coroutines still in flight keep running
// and find their screen pointer null.
JobDetailScreen::~JobDetailScreen() {
    _summaryTimer.stop();
    _stopReadAloud();
    qApp->removeEventFilter(this);
    disconnect(&_context.appLifecycleProvider(), nullptr, this, nullptr);
    _context.wakeLockProvider().disable(_wakeOwner);
}

// ---- state ----------------------------------------------------------------------

JobConnectionState JobDetailScreen::connectionState() const {
    return jobConnectionState(_connecting, _error.has_value(), _hasStream, _connected);
}

std::optional<QString> JobDetailScreen::sessionKey() const {
    if (!_agent) {
        return std::nullopt;
    }
    // The key depends on both the agent and the project slug, so it stays empty until
    // _initializeConnection has set _agent; input, resizes and the summary timer do nothing before
    // then.
    return SshService::effectiveScreenName(*_agent, _projectSlug);
}

bool JobDetailScreen::isSessionLogged() const {
    const auto key = sessionKey();
    return key && _connected && _context.sshServiceProvider().isSessionLogged(*key);
}

bool JobDetailScreen::hasPortForwards() const {
    // An agent whose stored forwards parse to an empty list hides the forwards button.
    return _agent && !PortForward::parseList(_agent->portForwards).isEmpty();
}

// ---- connection lifecycle -----------------------------------------------------------

QCoro::Task<void> JobDetailScreen::_initializeConnection(quint64 run) {
    // Everything the run needs after a wait is copied into locals first, because the screen may be
    // deleted while the run waits and self then turns null.
    QPointer<JobDetailScreen> self(this);
    AppContext &context = _context;
    auto runs = _runs;
    // The run outlives its screen (its writes still land), but never the
    // context: after each wait it goes on only while the context is there.
    const QPointer<QObject> contextAlive(context.lifetime());
    auto current = [runs, run, contextAlive] { return contextAlive && runs->isCurrent(run); };
    const qint64 jobId = _jobId;
    const bool rawSsh = _rawSsh;
    const auto limit = _options.connectLimit;
    // Ends the run's "in progress" when it is still the current one.
    auto finishRun = [self, current] {
        if (self && current()) {
            self->_inProgress = false;
        }
    };

    std::optional<Job> job;
    try {
        QFuture<std::optional<Job>> load = context.jobDetailProvider().fetch(jobId);
        // A failed load is swallowed here: render shows the error from _job's own state.
        job = co_await load;
    } catch (...) {
        // The page shows the load failure from its own watch.
    }
    if (!job || !self || !current()) {
        finishRun();
        co_return;
    }
    // Opening the job clears the bell for its agent and project, before any connection is tried.
    context.bellStateProvider().clear(job->agentId, job->projectId);

    std::optional<Agent> agent;
    try {
        QFuture<std::optional<Agent>> load = context.agentRepoProvider().getById(job->agentId);
        agent = co_await load;
    } catch (const std::exception &error) {
        // The agent's load failure goes to the failed body; _connecting is still false at this
        // point, so connectionState gives failed.
        if (self && current()) {
            self->_error = failureText(errorText(error));
            self->render();
        }
        finishRun();
        co_return;
    }
    if (!agent || !self || !current()) {
        finishRun();
        co_return;
    }
    // From here the body shows the connecting panel; _firstResize is set so the first size report
    // after attaching forces the host to redraw.
    self->_connecting = true;
    self->_error.reset();
    self->_statusText = jobtexts::connecting;
    self->_firstResize = true;
    self->render();

    std::optional<QString> directory;
    std::optional<QString> slug;
    std::optional<QString> cloneUrl;
    // A job without a project connects with no directory, slug or clone URL; a project that no
    // longer exists is treated the same way.
    if (job->projectId) {
        try {
            QFuture<std::optional<Project>> load = context.projectRepoProvider().getById(*job->projectId);
            const std::optional<Project> project = co_await load;
            if (project) {
                directory = project->projectDirectory;
                slug = project->projectSlug;
                cloneUrl = project->gitCloneUrl;
            }
        } catch (const std::exception &error) {
            if (self && current()) {
                self->_connecting = false;
                self->_error = failureText(errorText(error));
                self->render();
            }
            finishRun();
            co_return;
        }
        if (!self || !current()) {
            finishRun();
            co_return;
        }
    }
    // The agent and the slug together: the session key exists only now.
    self->_agent = agent;
    self->_projectSlug = slug;
    self->render();

    SshConnectRequest request;
    request.gitCloneUrl = cloneUrl;
    // Traffic logging is off while the setting has no value yet.
    request.logTraffic = context.logTrafficProvider().state().optionalValue().value_or(false);
    // Progress texts are stripped of control characters before the connecting panel shows them,
    // and are dropped once a newer run has taken over.
    request.onProgress = [self, current](const QString &text) {
        if (self && current()) {
            self->_statusText = stripControlChars(text);
            self->render();
        }
    };
    request.projectDirectory = directory;
    request.projectId = job->projectId;
    request.projectSlug = slug;
    request.rawSsh = rawSsh;

    SshConnectionResult result;
    try {
        QCoro::Task<SshConnectionResult> attempt = context.sshServiceProvider().connect(*agent, request);
        // The connect is bounded by _options.connectLimit; the timeout and any other exception
        // both become a failed result, so one failure path follows.
        result = co_await withTimeout(std::move(attempt), limit, jobtexts::timedOut);
    } catch (const TimeoutError &) {
        result = SshConnectionResult::failure(jobtexts::timedOut);
    } catch (const std::exception &error) {
        result = SshConnectionResult::failure(errorText(error));
    }
    if (!current()) {
        co_return; // a newer run took over
    }

    if (!result.ok || !result.session) {
        std::optional<QString> message = result.message;
        // No credentials, or a stored password that the host refused: the
        // prompt asks, and what is typed replaces what was stored.
        const bool ask = result.reason == SshFailureReason::missingCredentials ||
                         result.reason == SshFailureReason::passwordRefused;
        if (ask && self) {
            self->_connecting = false;
            self->render();
            bool stored = false;
            try {
                // The prompt belongs to this run: a newer run closes it.
                delete self->_promptOwner;
                // The owner is a hidden child of the screen; deleting it (the next prompt or
                // _closePrompt) takes the open prompt with it.
                self->_promptOwner = new QWidget(self);
                self->_promptOwner->hide();
                QCoro::Task<bool> prompt = promptAndSaveSshPassword(self->_promptOwner, *agent);
                stored = co_await std::move(prompt);
            } catch (const std::exception &error) {
                message = errorText(error);
            }
            if (self) {
                // The prompt had the keys; they go to the body that follows
                // it (the overlay would hand them to what held them before,
                // which the connecting panel replaced).
                self->_promptClosed = true;
            }
            if (!current()) {
                co_return;
            }
            if (stored && self) {
                // After a stored password the same run starts over with its own number, reloading
                // job, agent and project, so it stays current unless a newer run began meanwhile.
                co_await self->_initializeConnection(run);
                co_return;
            }
        }
        // A missing or empty message becomes the generic failed text.
        const QString text = failureText(message);
        if (self) {
            self->_connecting = false;
            self->_error = text;
            self->render();
            if (self->_promptClosed) {
                self->_focusBodySoon();
            }
        }
        // The record gets the failure as one line; this write needs only the context, so it lands
        // even when the screen was deleted meanwhile, and only the notice needs self.
        QFuture<void> write = context.jobRepoProvider().updateStatus(jobId, QStringLiteral("error"), failureSummary(message));
        const std::optional<QString> writeFailure = co_await awaitWrite(std::move(write));
        if (writeFailure && self) {
            showNotice(self, l10n().errorWithDetail(*writeFailure));
        }
        if (contextAlive) {
            context.jobsChanged();
        }
        finishRun();
        co_return;
    }

    const QString key = SshService::effectiveScreenName(*agent, slug);
    SessionOutput *stream = context.sshServiceProvider().getStdoutStream(key);
    // The stream and the connection are checked again after the connect's success: a session that
    // closed in between leaves the notConnected body instead of a dead terminal.
    const bool alive = stream && !stream->isClosed() && context.sshServiceProvider().isConnected(key);
    if (self) {
        self->_connecting = false;
        if (alive) {
            self->_attach(stream);
        } else {
            // The session went between its success and now.
            self->_connected = false;
            self->_hasStream = false;
            self->render();
        }
    }
    if (!alive) {
        finishRun();
        co_return;
    }
    // The running status and then the connection time are written; the second write is skipped
    // once the first fails, and a superseded run stops before it.
    std::optional<QString> writeFailure = co_await awaitWrite(context.jobRepoProvider().updateStatus(
        jobId, QStringLiteral("running"), jobtexts::connectedTo + agent->name));
    if (!current()) {
        co_return;
    }
    if (!writeFailure) {
        writeFailure = co_await awaitWrite(context.jobRepoProvider().touchConnected(jobId));
    }
    if (writeFailure && self) {
        showNotice(self, l10n().errorWithDetail(*writeFailure));
    }
    if (!contextAlive) {
        co_return;
    }
    context.jobsChanged();
    finishRun();
}

void JobDetailScreen::_attach(SessionOutput *stream) {
    // Each attach gets a fresh terminal, whose first size report forces the
    // host's programs to redraw.
    if (_terminal) {
        _terminalLayout->removeWidget(_terminal);
        _terminal->deleteLater();
        _terminal = nullptr;
    }
    // Each callback holds a guarded pointer, so a terminal that outlives the screen (deleteLater)
    // never calls into a deleted screen.
    TerminalWidgetOptions options;
    QPointer<JobDetailScreen> self(this);
    options.onInput = [self](const QString &text) {
        if (self) {
            self->handleTerminalInput(text);
        }
    };
    options.onRawInput = [self](const QByteArray &bytes) {
        if (self) {
            self->handleTerminalRawInput(bytes);
        }
    };
    options.onResize = [self](int columns, int rows) {
        if (self) {
            self->handleTerminalResize(columns, rows);
        }
    };
    options.onNotice = [self](const QString &text) {
        if (self) {
            showNotice(self, text);
        }
    };
    // An agent with no session manager set gives the terminal "screen".
    options.sessionManager = _agent && !_agent->sessionManager.isEmpty() ? _agent->sessionManager : QStringLiteral("screen");
    options.fontSize = _fontSize;
    options.texts = terminalTexts();
    _terminal = new TerminalWidget(options, _terminalHost);
    _terminal->setObjectName(QStringLiteral("jobTerminal"));
    _terminal->setDeleteDetection(_context.deleteDetectionProvider().state().optionalValue().value_or(false));
    _terminalLayout->addWidget(_terminal, 1);
    _firstResize = true;
    _stream = stream;
    _hasStream = true;
    // The terminal takes the stream's data, error and closed signals; the closed signal also
    // reaches _streamEnded so the screen's own flags follow it.
    _terminal->setOutputStream(stream, &SessionOutput::data, &SessionOutput::error, &SessionOutput::closed);
    connect(stream, &SessionOutput::closed, this, &JobDetailScreen::_streamEnded);
    _connected = true;
    // The wake lock is held while attached, under this screen's own owner name.
    _context.wakeLockProvider().enable(_wakeOwner);
    // Any earlier read-aloud connection is dropped first, so a reattach never feeds the speech
    // service twice.
    _stopReadAloud();
    if (_context.ttsEnabledProvider().state().optionalValue().value_or(false)) {
        TtsService *tts = &_context.ttsServiceProvider();
        // Each attach gets a fresh decoder, so a multi-byte character split across chunks is
        // joined within this stream but never with leftover bytes from an older one.
        _readAloudDecoder = std::make_shared<Utf8StreamDecoder>();
        auto decoder = _readAloudDecoder;
        _readAloud = connect(stream, &SessionOutput::data, tts,
                             [tts, decoder](const QByteArray &chunk) { tts->addText(decoder->decode(chunk)); });
    }
    _startSummaryUpdates();
    render();
    _terminal->setFocus(Qt::OtherFocusReason);
    // The terminal has the focus now, so a body focus after a closed prompt is no longer wanted.
    _promptClosed = false;
}

void JobDetailScreen::showEvent(QShowEvent *event) {
    PageScaffold::showEvent(event);
    // Back from another page (the viewer): the keys are the terminal's again.
    _focusTerminalSoon();
}

void JobDetailScreen::_focusTerminalSoon() {
    // Deferred one turn so the page is visible by then and an overlay opened in the same turn
    // already counts.
    QTimer::singleShot(0, this, [this] {
        if (!_terminal || !_terminal->isVisible()) {
            return;
        }
        if (OverlayHost *host = OverlayHost::of(this); host && host->top()) {
            return; // a dialog or sheet holds the keys
        }
        _terminal->setFocus(Qt::OtherFocusReason);
    });
}

// Used after a password prompt ends in a failure: the next turn gives the keys to the visible
// terminal, or else to the first visible, enabled, tab-focusable button of the current body, such
// as Retry in the failed view.
void JobDetailScreen::_focusBodySoon() {
    _promptClosed = false;
    QTimer::singleShot(0, this, [this] {
        QWidget *body = _bodies->currentWidget();
        if (!body || !body->isVisible()) {
            return;
        }
        if (OverlayHost *host = OverlayHost::of(this); host && host->top()) {
            return; // a dialog or sheet holds the keys
        }
        if (_terminal && _terminal->isVisible()) {
            _terminal->setFocus(Qt::OtherFocusReason);
            return;
        }
        for (auto *button : body->findChildren<QAbstractButton *>()) {
            if (button->isVisible() && button->isEnabled() && (button->focusPolicy() & Qt::TabFocus)) {
                button->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    });
}

// Without an overlay host nothing would own the sheet, so it is deleted at once.
void JobDetailScreen::_openSheet(QWidget *sheet, const OverlayOptions &sheetOptions) {
    OverlayHost *host = OverlayHost::of(this);
    if (!host) {
        delete sheet;
        return;
    }
    OverlayOptions options = sheetOptions;
    options.kind = OverlayOptions::Kind::sheet;
    options.owner = this;
    // The sheet was opened with a click on the app bar, which left the focus
    // on its button; what the sheet gives the keys back to on closing is the
    // terminal, at once, so a key typed while it slides away reaches the host
    // and never presses the button.
    if (_terminal && _terminal->isVisible()) {
        _terminal->setFocus(Qt::OtherFocusReason);
    }
    OverlayEntry *entry = host->open(sheet, options);
    // _sheetWatch is the connection's context, so the refocus ends with that object; on closing
    // the terminal gets the keys back one turn later.
    connect(entry, &OverlayEntry::closed, &_sheetWatch, [this] { _focusTerminalSoon(); });
}

void JobDetailScreen::_streamEnded() {
    // The session ended on its own: the terminal keeps its last screen and
    // its "Connection closed" line; the job's record is the context's to
    // mend (a job without session manager becomes idle).
    _summaryTimer.stop();
    _stopReadAloud();
    _context.wakeLockProvider().disable(_wakeOwner);
    _connected = false;
    render();
}

void JobDetailScreen::_startSummaryUpdates() {
    _summaryTimer.stop();
    // Restarted on each attach, so the first copy comes one full interval after it.
    _summaryTimer.start(int(_options.summaryInterval.count()));
}

void JobDetailScreen::_stopReadAloud() {
    if (_readAloud) {
        disconnect(_readAloud);
        // Clearing the handle lets _disconnect tell from bool(_readAloud) whether a feed was
        // running.
        _readAloud = {};
    }
    _readAloudDecoder.reset();
}

QCoro::Task<void> JobDetailScreen::_disconnect(quint64 run) {
    QPointer<JobDetailScreen> self(this);
    AppContext &context = _context;
    auto runs = _runs;
    const QPointer<QObject> contextAlive(context.lifetime());
    auto current = [runs, run, contextAlive] { return contextAlive && runs->isCurrent(run); };
    const qint64 jobId = _jobId;
    // Read before _stopReadAloud clears it; speech is stopped when a feed ran or the setting is
    // on, so text already queued stops too.
    const bool hadFeed = bool(_readAloud);
    _summaryTimer.stop();
    _stopReadAloud();
    if (hadFeed || context.ttsEnabledProvider().state().optionalValue().value_or(false)) {
        context.ttsServiceProvider().stop();
    }
    context.wakeLockProvider().disable(_wakeOwner);
    const std::optional<QString> key = sessionKey();
    // Without an agent there is no session key and nothing to close at the service; the flags and
    // the record are still reset.
    if (key) {
        QCoro::Task<void> ending = context.sshServiceProvider().disconnect(*key);
        co_await std::move(ending);
    }
    // A newer run leaves the flags to itself; a reconnect passes its own number here, so its
    // disconnect continues.
    if (!current()) {
        co_return;
    }
    if (self) {
        self->_connected = false;
        self->_hasStream = false;
        self->_stream = nullptr;
        if (self->_terminal) {
            // The terminal widget stays but is unhooked from the stream, and the notConnected body
            // replaces it.
            self->_terminal->clearOutputStream();
        }
        self->render();
    }
    const std::optional<QString> writeFailure = co_await awaitWrite(
        context.jobRepoProvider().updateStatus(jobId, QStringLiteral("idle"), jobtexts::disconnected));
    if (writeFailure && self) {
        showNotice(self, l10n().errorWithDetail(*writeFailure));
    }
    if (contextAlive) {
        context.jobsChanged();
    }
}

QCoro::Task<void> JobDetailScreen::_reconnect(quint64 run) {
    QPointer<JobDetailScreen> self(this);
    auto runs = _runs;
    // Disconnect and connect share one run number, so a tap during the disconnect wait also stops
    // the connect that would follow.
    co_await _disconnect(run);
    if (!self || !runs->isCurrent(run)) {
        co_return;
    }
    co_await self->_initializeConnection(run);
}

void JobDetailScreen::_closePrompt() {
    // Closes the password prompt of any earlier run; deleting a null pointer does nothing.
    delete _promptOwner;
    _promptOwner = nullptr;
}

void JobDetailScreen::reconnect() {
    _closePrompt();
    // Taking a new number supersedes every earlier run at once.
    const quint64 run = _runs->begin();
    _inProgress = true;
    QPointer<JobDetailScreen> self(this);
    auto runs = _runs;
    // The coroutine lambda takes self, runs and run as parameters, so they are copied into its
    // frame and outlive this statement, unlike captures; it clears _inProgress only when no newer
    // run has started.
    [](QPointer<JobDetailScreen> self, std::shared_ptr<RunCounter> runs, quint64 run) -> QCoro::Task<void> {
        co_await self->_reconnect(run);
        if (self && runs->isCurrent(run)) {
            self->_inProgress = false;
        }
    }(self, runs, run);
}

void JobDetailScreen::disconnectSession() {
    _closePrompt();
    const quint64 run = _runs->begin();
    _inProgress = true;
    // _connecting is cleared at once so render stops showing the connecting panel before the
    // service has closed the session.
    _connecting = false;
    QPointer<JobDetailScreen> self(this);
    auto runs = _runs;
    [](QPointer<JobDetailScreen> self, std::shared_ptr<RunCounter> runs, quint64 run) -> QCoro::Task<void> {
        co_await self->_disconnect(run);
        if (self && runs->isCurrent(run)) {
            self->_inProgress = false;
        }
    }(self, runs, run);
}

void JobDetailScreen::toggleConnection() {
    if (_connected) {
        disconnectSession();
    } else {
        reconnect();
    }
}

void JobDetailScreen::lifecycleChanged(AppLifecycleState state) {
    // Only a return to the foreground counts, and only while no run is going; e.g. a resume during
    // a connect, or with the service still connected, changes nothing.
    if (state != AppLifecycleState::resumed || _inProgress || _connecting) {
        return;
    }
    const auto key = sessionKey();
    if (key && _context.sshServiceProvider().isConnected(*key)) {
        return;
    }
    if (!_job.state().hasValue() || !_job.state().value()) {
        return; // no job: nothing to reconnect
    }
    if (_connected) {
        // A _connected flag left over from before the suspension is cleared and shown before the
        // reconnect starts.
        _connected = false;
        render();
    }
    reconnect();
}

// ---- terminal callbacks ---------------------------------------------------------------

bool JobDetailScreen::handleTerminalInput(const QString &text) {
    const auto key = sessionKey();
    // False tells the caller, such as voice input, that nothing was sent.
    if (!key || !_connected) {
        return false;
    }
    _context.sshServiceProvider().write(*key, text);
    return true;
}

void JobDetailScreen::handleTerminalRawInput(const QByteArray &bytes) {
    const auto key = sessionKey();
    if (key && _connected) {
        _context.sshServiceProvider().writeRaw(*key, bytes);
    }
}

void JobDetailScreen::handleTerminalResize(int columns, int rows) {
    const auto key = sessionKey();
    if (!key || !_connected) {
        return;
    }
    // The first size after each attach asks the host for a full redraw; later sizes only resize.
    if (_firstResize) {
        _firstResize = false;
        _context.sshServiceProvider().forceRedraw(*key, columns, rows);
    } else {
        _context.sshServiceProvider().resize(*key, columns, rows);
    }
}

// ---- controls ---------------------------------------------------------------------

void JobDetailScreen::_sendWindowKey(const QString &key) {
    if (!_agent || !_connected) {
        return;
    }
    // The prefix and the letter go out in one write, through the same path as typed input.
    handleTerminalInput(windowKeyPrefix(_agent->sessionManager) + key);
}

void JobDetailScreen::previousWindow() { _sendWindowKey(QStringLiteral("p")); }
void JobDetailScreen::nextWindow() { _sendWindowKey(QStringLiteral("n")); }
void JobDetailScreen::newWindow() { _sendWindowKey(QStringLiteral("c")); }

void JobDetailScreen::openViewer() {
    if (_agent && _agent->id) {
        _router.push(viewerLocation(*_agent->id, _projectSlug));
    }
}

void JobDetailScreen::showVoiceInput() {
    if (!OverlayHost::of(this)) {
        return;
    }
    QPointer<JobDetailScreen> self(this);
    // The callback reports whether the text was sent; a disconnected session gives a notice and
    // false.
    auto *sheet = new VoiceInputSheet([self](const QString &text) {
        if (!self) {
            return false;
        }
        if (!self->handleTerminalInput(text)) {
            showNotice(self, l10n().terminalNotConnected());
            return false;
        }
        return true;
    });
    OverlayOptions options;
    options.padding = 0;
    _openSheet(sheet, options);
}

void JobDetailScreen::showForwardSheet() {
    if (!OverlayHost::of(this) || !_agent) {
        return;
    }
    const auto key = sessionKey();
    const QList<ForwardStatus> statuses =
        key ? statusesOfSession(_context.forwardStatusProvider().statuses(), *key) : QList<ForwardStatus>();
    auto *sheet = new ForwardSheet(PortForward::parseList(_agent->portForwards), statuses);
    _openSheet(sheet, OverlayOptions());
}

void JobDetailScreen::buildActions() {
    // Each button's object name is also the key action() finds it by.
    auto make = [this](MaterialIcon icon, const char *name, void (JobDetailScreen::*slot)()) {
        auto *button = new IconButton(icon, QString());
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QToolButton::clicked, this, slot);
        appBar()->addAction(button);
        return button;
    };
    _prev = make(MaterialIcon::arrow_back, "terminalPreviousWindow", &JobDetailScreen::previousWindow);
    _next = make(MaterialIcon::arrow_forward, "terminalNextWindow", &JobDetailScreen::nextWindow);
    _newWindow = make(MaterialIcon::add_circle_outline, "terminalNewWindow", &JobDetailScreen::newWindow);
    _viewer = make(MaterialIcon::web, "terminalViewOutput", &JobDetailScreen::openViewer);
    _forwards = make(MaterialIcon::swap_horiz, "forwardsTooltip", &JobDetailScreen::showForwardSheet);
    _mic = make(MaterialIcon::mic, "terminalSpeakToType", &JobDetailScreen::showVoiceInput);
    _reconnectButton = make(MaterialIcon::refresh, "terminalReconnect", &JobDetailScreen::reconnect);
    _toggle = make(MaterialIcon::power_settings_new, "terminalConnectToggle", &JobDetailScreen::toggleConnection);
}

IconButton *JobDetailScreen::action(const char *name) const {
    for (IconButton *button : std::initializer_list<IconButton *>{_prev, _next, _newWindow, _viewer, _forwards, _mic, _reconnectButton, _toggle}) {
        if (button && button->objectName() == QLatin1String(name)) {
            return button;
        }
    }
    return nullptr;
}

// Chooses between loading, load error, not found and the job page from _job's state, then sets the
// actions and the body from the connection flags. It runs after nearly every state change, so each
// step has to give the same result when repeated.
void JobDetailScreen::render() {
    const AsyncValue<std::optional<Job>> state = _job.state();
    const auto hideActions = [this] {
        for (IconButton *button : std::initializer_list<IconButton *>{_prev, _next, _newWindow, _viewer, _forwards, _mic, _reconnectButton, _toggle}) {
            button->hide();
        }
    };
    // With neither a value nor an error yet, the app bar is hidden and only the loading ring
    // shows.
    if (!state.hasValue() && !state.hasError()) {
        appBar()->hide();
        _pages->setCurrentIndex(loadingPage);
        return;
    }
    appBar()->show();
    // An error with an older value still present keeps showing the job.
    if (state.hasError() && !state.hasValue()) {
        appBar()->setTitle(l10n().jobTitle());
        hideActions();
        _message->setText(l10n().errorWithDetail(failureText(state.errorText())));
        _pages->setCurrentIndex(messagePage);
        return;
    }
    if (!state.value()) {
        appBar()->setTitle(l10n().jobTitle());
        hideActions();
        _message->setText(l10n().jobNotFound());
        _pages->setCurrentIndex(messagePage);
        return;
    }
    const Job &job = *state.value();
    appBar()->setTitle(jobScreenTitle(job, l10n().terminalTitle()));
    _pages->setCurrentIndex(jobPage);

    // The window buttons show only while connected with a session manager other than "none".
    const bool windows = _connected && _agent && _agent->sessionManager != QLatin1String("none");
    const bool tmux = _agent && _agent->sessionManager == QLatin1String("tmux");
    _prev->setVisible(windows);
    _prev->setToolTip(l10n().terminalPreviousWindow());
    _next->setVisible(windows);
    _next->setToolTip(l10n().terminalNextWindow());
    _newWindow->setVisible(windows);
    _newWindow->setToolTip(tmux ? l10n().terminalNewTmuxWindow() : l10n().terminalNewScreenWindow());
    _viewer->setVisible(_connected);
    _viewer->setToolTip(l10n().terminalViewOutput());
    _forwards->setVisible(hasPortForwards());
    _forwards->setToolTip(l10n().forwardsTooltip());
    const auto key = sessionKey();
    const bool warn =
        key && forwardsNeedAttention(statusesOfSession(_context.forwardStatusProvider().statuses(), *key));
    // The colour is reset only when the warn property changes or was never set; e.g. the first
    // render finds it invalid and sets it, later renders with the same warning leave the button
    // alone.
    if (_forwards->property("warn").toBool() != warn || !_forwards->property("warn").isValid()) {
        _forwards->setProperty("warn", warn);
        _forwards->setColor(warn ? ThemeColor([](const Theme &t) { return t.status.warning; })
                                 : ThemeColor(ColorRole::onSurfaceVariant));
    }
    _mic->setVisible(_connected);
    _mic->setToolTip(l10n().terminalSpeakToType());
    _reconnectButton->setVisible(_connected);
    _reconnectButton->setToolTip(l10n().terminalReconnect());
    _toggle->setVisible(true);
    _toggle->setMaterialIcon(_connected ? MaterialIcon::close : MaterialIcon::power_settings_new);
    _toggle->setToolTip(_connected ? l10n().terminalDisconnect() : l10n().terminalConnect());

    switch (connectionState()) {
    case JobConnectionState::connecting:
        _connectingText->setText(_statusText);
        _bodies->setCurrentIndex(connectingBody);
        break;
    case JobConnectionState::failed:
        // connectionState gives failed only when _error has a value, so the dereference holds.
        _failedView->setMessage(*_error);
        _bodies->setCurrentIndex(failedBody);
        break;
    case JobConnectionState::notConnected:
        _bodies->setCurrentIndex(notConnectedBody);
        break;
    case JobConnectionState::attached:
        // The banner is rechecked on each render, since the service decides whether the session is
        // logged.
        _banner->setVisible(isSessionLogged());
        _bodies->setCurrentIndex(terminalBody);
        break;
    }
}

// Always goes to the list at "/", whatever page came before.
void JobDetailScreen::_leave() { _router.go(QStringLiteral("/")); }

bool JobDetailScreen::_handleChord(QObject *watched, QKeyEvent *event) {
    const JobChord chord = jobChordOf(event->key(), event->modifiers());
    if (chord == JobChord::none || !isVisible()) {
        return false;
    }
    // While the page shows in this window and no dialog or sheet covers it:
    // from the terminal, the app bar, the sidebar beside the page, or with
    // the focus nowhere (what held it went away).
    auto *receiver = qobject_cast<QWidget *>(watched);
    // Keys from another top-level window are left to it.
    if (!receiver || receiver->window() != window()) {
        return false;
    }
    if (OverlayHost *host = OverlayHost::of(this); host && host->top()) {
        return false;
    }
    QWidget *focus = QApplication::focusWidget();
    // A held chord is consumed without acting again.
    if (event->isAutoRepeat()) {
        return true; // held down: the first press did it
    }
    if (chord == JobChord::back) {
        _leave();
        return true;
    }
    // The toolbar chord toggles: with the focus outside the app bar it moves to the bar's first
    // tab stop; from inside the bar it returns to the terminal, or to the first tab stop of the
    // pages when no terminal shows.
    if (!appBar()->isAncestorOf(focus)) {
        if (QWidget *first = firstTabStop(appBar())) {
            first->setFocus(Qt::ShortcutFocusReason);
        }
        return true;
    }
    if (_terminal && _terminal->isVisible()) {
        _terminal->setFocus(Qt::ShortcutFocusReason);
    } else if (QWidget *first = firstTabStop(_pages)) {
        first->setFocus(Qt::ShortcutFocusReason);
    }
    return true;
}

// Installed on the application, so it sees every key press of every object, including the
// terminal's.
bool JobDetailScreen::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Before the terminal sees the key: the terminal would send it on.
        if (_handleChord(watched, key)) {
            return true;
        }
        if (key->key() == Qt::Key_VolumeUp || key->key() == Qt::Key_VolumeDown) {
            // With read-aloud on, the volume keys keep their usual meaning and pass through.
            if (_context.ttsEnabledProvider().state().optionalValue().value_or(false)) {
                return false;
            }
            // E.g. a size of 14 with VolumeUp becomes 15 and is handed to the terminal at once; a
            // later attach builds its terminal with the same _fontSize.
            _fontSize = stepFontSize(_fontSize, key->key() == Qt::Key_VolumeUp ? 1 : -1);
            if (_terminal) {
                _terminal->setFontSize(_fontSize);
            }
            render();
            return true;
        }
    }
    return PageScaffold::eventFilter(watched, event);
}
