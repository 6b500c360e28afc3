/*
 * The log viewer page and its read-only body view. The screen watches the agent, the project list
 * and the agent list, and each change runs render(), which picks the page of the stack to show
 * (spinner, message, error, empty state or the session content) and, once the agent, projects and
 * agents are known, schedules the first load. _load() gets the log directory, reads the session
 * list on a pool thread, shows the newest session and reads its body through _loadBody(). Deleting
 * asks for confirmation, prepares the new file on a pool thread, completes it on this thread and
 * then reloads. The counters _loadRun and _bodyRun let only the latest load or body read apply its
 * result, and a QPointer drops results that arrive after the screen is gone.
 */
#include "features/logs/log_viewer_screen.h"

#include "core/providers/app_context.h"
#include "features/logs/log_store.h"
#include "lib/async/errors.h"
#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/themed.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QSyntaxHighlighter>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

// ---- the body ------------------------------------------------------------------

class SentLineHighlighter : public QSyntaxHighlighter {
public:
    explicit SentLineHighlighter(QTextDocument *document) : QSyntaxHighlighter(document) {}
    // Set by LogBodyView::setBody(); while true every block is drawn muted, so a placeholder line
    // never gets the sent style even if it starts like a sent line.
    bool placeholder = false;
    QColor sent;
    QColor muted;

protected:
    // Qt calls this once per block (one line of the plain text) and the format always covers the
    // whole line: muted for the placeholder, colour plus weight 600 for a line starting with
    // "[SENT] ", and no format at all for any other line.
    void highlightBlock(const QString &text) override {
        if (placeholder) {
            QTextCharFormat format;
            format.setForeground(muted);
            setFormat(0, int(text.size()), format);
        } else if (text.startsWith(QLatin1StringView("[SENT] "))) {
            QTextCharFormat format;
            format.setForeground(sent);
            format.setFontWeight(600);
            setFormat(0, int(text.size()), format);
        }
    }
};

// The text is selectable with the mouse and the keys but never editable, and undo is off because
// the text is only ever replaced whole.
LogBodyView::LogBodyView(QWidget *parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("logViewerBody"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    document()->setDocumentMargin(16);
    // The highlighter is created with the document as its parent, so it lives as long as the
    // document and formats every text set later.
    _highlighter = new SentLineHighlighter(document());
    // Runs now and on every theme change: the style sheet sets the fill and text colour, and the
    // highlighter gets new colours.
    onThemeChange(this, [this] {
        applyTextStyle(this, monoStyle(13));
        const Theme &theme = currentTheme();
        // The application's style sheet gives text fields a fill; this one
        // lies on the page's lowest surface.
        setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none; }")
                          .arg(theme.colors.surfaceContainerLowest.name(), theme.colors.onSurface.name()));
        _highlighter->sent = theme.colors.primary;
        _highlighter->muted = theme.colors.onSurfaceVariant;
        // The formats already applied keep their old colours until the blocks are highlighted
        // again, so new colours alone would change nothing on screen.
        _highlighter->rehighlight();
    });
}

// The ring is painted on the viewport after the text, so it lies over the text along the
// viewport's edges.
void LogBodyView::paintEvent(QPaintEvent *event) {
    QPlainTextEdit::paintEvent(event);
    if (showsFocusRing(this)) {
        QPainter painter(viewport());
        paintFocusRing(painter, QRectF(viewport()->rect()), 0, currentTheme());
    }
}

// The whole viewport is repainted so the ring appears along every edge, not only around the caret.
void LogBodyView::focusInEvent(QFocusEvent *event) {
    QPlainTextEdit::focusInEvent(event);
    viewport()->update();
}

// This repaint clears the ring that was drawn when the view had the focus.
void LogBodyView::focusOutEvent(QFocusEvent *event) {
    QPlainTextEdit::focusOutEvent(event);
    viewport()->update();
}

// Scrolling shifts the pixels already drawn, ring included, so the viewport is repainted to draw
// the ring at the edges again.
void LogBodyView::scrollContentsBy(int dx, int dy) {
    QPlainTextEdit::scrollContentsBy(dx, dy);
    if (showsFocusRing(this)) {
        viewport()->update(); // the ring stays at the edges
    }
}

// The placeholder flag is set on the highlighter before setPlainText(), because setting the text
// highlights the new blocks right away and must see the current flag.
void LogBodyView::setBody(const QString &body) {
    _placeholder = body.isEmpty();
    _highlighter->placeholder = _placeholder;
    setPlainText(_placeholder ? emptyLogBodyText() : body);
}

// ---- the screen ------------------------------------------------------------------

namespace {

// The header above the body: as high as its wrapped lines need at the width
// it has, which the page's column does not ask of it on its own.
class SessionHeader : public QWidget {
protected:
    // heightForWidth() returns -1 when the layout has no height-for-width, so only a positive
    // height is used. It is set only when it differs, which keeps each resize from starting
    // another layout pass for the same value.
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        const int needed = heightForWidth(width());
        if (needed > 0 && needed != minimumHeight()) {
            setMinimumHeight(needed);
        }
    }
};

} // namespace

// Builds one page for each state of the screen in a stacked widget. render() chooses among the
// pages, and the watches set up at the end trigger it.
LogViewerScreen::LogViewerScreen(AppContext &context, Router &router, qint64 agentId, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router), _agentId(agentId) {
    setObjectName(QStringLiteral("logViewerScreen"));
    _delete = new IconButton(MaterialIcon::delete_);
    _delete->setObjectName(QStringLiteral("logViewerDeleteSession"));
    appBar()->addAction(_delete);
    connect(_delete, &QToolButton::clicked, this, &LogViewerScreen::deleteShownSession);

    _stack = new QStackedWidget();
    _spinner = centredBox(new ProgressRing());
    _message = new TextLabel(QString(), TextRole::bodyLarge, ColorRole::onSurfaceVariant);
    _message->setObjectName(QStringLiteral("logViewerMessage"));
    _message->setWordWrap(true);
    _message->setAlignment(Qt::AlignCenter);
    // The error view is rebuilt on every render, so it is placed in this fixed host page, which
    // stays in the stack.
    _errorHost = new QWidget();
    (new QVBoxLayout(_errorHost))->setContentsMargins(0, 0, 0, 0);
    _emptyView = new EmptyState(MaterialIcon::article, QString(), QString());
    _emptyView->setObjectName(QStringLiteral("logViewerEmpty"));

    _content = new QWidget();
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new SessionHeader();
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(8, 8, 8, 8);
    _previous = new IconButton(MaterialIcon::chevron_left);
    _previous->setObjectName(QStringLiteral("logViewerPreviousSession"));
    _next = new IconButton(MaterialIcon::chevron_right);
    _next->setObjectName(QStringLiteral("logViewerNextSession"));
    auto *middle = new QVBoxLayout();
    middle->setSpacing(2);
    _position = new TextLabel();
    _position->setObjectName(QStringLiteral("logViewerSessionOf"));
    _position->setStyleFunction([](const Theme &theme) { return sectionHeaderStyle(theme); });
    _project = new TextLabel(QString(), TextRole::titleMedium, ColorRole::onSurface);
    _project->setObjectName(QStringLiteral("logViewerProject"));
    _project->setWordWrap(true);
    _times = new TextLabel();
    _times->setObjectName(QStringLiteral("logViewerTimes"));
    _times->setStyleFunction([](const Theme &theme) { return monoStyle(12, theme.colors.onSurfaceVariant); });
    for (TextLabel *label : {_position, _project, _times}) {
        label->setAlignment(Qt::AlignHCenter);
        // The project line takes the header's whole width, so a long one
        // wraps there and shows whole; its text stays centred.
        middle->addWidget(label, 0, label == _project ? Qt::Alignment() : Qt::AlignHCenter);
    }
    row->addWidget(_previous);
    row->addLayout(middle, 1);
    row->addWidget(_next);
    // At most a list's width, centred.
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    header->setMaximumWidth(MaxWidth::list);
    column->addWidget(header, 0, Qt::AlignHCenter);
    column->addWidget(new Divider());
    auto *bodyArea = new QWidget();
    bodyArea->setAutoFillBackground(true);
    _body = new LogBodyView();
    auto *bodyColumn = new QVBoxLayout(bodyArea);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->addWidget(new MaxWidth(MaxWidth::list, _body));
    onThemeChange(bodyArea, [bodyArea] {
        QPalette pal = bodyArea->palette();
        pal.setColor(QPalette::Window, currentTheme().colors.surfaceContainerLowest);
        bodyArea->setPalette(pal);
    });
    column->addWidget(bodyArea, 1);
    // showSession() ignores an index outside the list, so a click past either end does nothing.
    connect(_previous, &QToolButton::clicked, this, [this] { showSession(_shown - 1); });
    connect(_next, &QToolButton::clicked, this, [this] { showSession(_shown + 1); });

    // Every page the screen can show is added to the stack once here; render() switches between
    // them with setCurrentWidget().
    for (QWidget *page : {_spinner, static_cast<QWidget *>(_message), _errorHost,
                          static_cast<QWidget *>(_emptyView), _content}) {
        _stack->addWidget(page);
    }
    setBody(_stack);

    // Every change in one of the three watched states runs render() again. The watches are held in
    // members, so they stay active as long as the screen.
    _agent = context.agentDetailProvider().watch(agentId, [this] { render(); });
    _projects = context.projectListProvider().watch([this] { render(); });
    _agents = context.agentListProvider().watch([this] { render(); });
    // Sets the texts that render() does not set, then renders again so that the texts render()
    // does set also follow the new language.
    onLocaleChange(this, [this] {
        _delete->setToolTip(l10n().logViewerDeleteSession());
        _previous->setToolTip(l10n().logViewerPreviousSession());
        _next->setToolTip(l10n().logViewerNextSession());
        _emptyView->setTitle(l10n().logViewerEmptyTitle());
        _emptyView->setMessage(l10n().logViewerEmptyMessage());
        render();
    });
}

LogViewerScreen::~LogViewerScreen() = default;

// No inputs until the agent has loaded and exists. Projects that have not loaded yet are passed as
// an empty list. When the agent list is missing or failed, the list holds only this agent, so a
// load can still run with the agent's own base.
std::optional<LogViewerScreen::Inputs> LogViewerScreen::inputs() const {
    const auto agent = _agent.state();
    if (!agent.hasValue() || !agent.value()) {
        return std::nullopt;
    }
    Inputs in{*agent.value(), {}, {}};
    const auto projects = _projects.state();
    if (projects.hasValue()) {
        in.projects = projects.value();
    }
    const auto agents = _agents.state();
    if (agents.hasValue() && !agents.hasError()) {
        in.agents = agents.value();
    } else {
        in.agents = {in.agent};
    }
    return in;
}

void LogViewerScreen::render() {
    const auto agent = _agent.state();
    const bool hasAgent = agent.hasValue() && agent.value().has_value();
    // The delete button shows only while a loaded, non-empty list is on screen and no deletion is
    // running; deleteShownSession() checks the same conditions.
    _delete->setVisible(hasAgent && !_loading && !_error && !_sessions.isEmpty() && !_deleting);
    if (!hasAgent) {
        appBar()->setTitle(l10n().agentLogViewer());
        if (agent.hasError()) {
            _message->setText(l10n().errorWithDetail(agent.errorText()));
            _stack->setCurrentWidget(_message);
        } else if (agent.hasValue()) {
            _message->setText(l10n().agentNotFound());
            _stack->setCurrentWidget(_message);
        } else {
            _stack->setCurrentWidget(_spinner);
        }
        return;
    }
    appBar()->setTitle(l10n().logViewerTitle(agent.value()->name));
    const auto projects = _projects.state();
    if (projects.hasError()) {
        _message->setText(l10n().errorWithDetail(projects.errorText()));
        _stack->setCurrentWidget(_message);
        return;
    }
    // Before the first load, any project loading shows the spinner. After it, a reload of the
    // projects that still has a value leaves the sessions on screen.
    if (!projects.hasValue() || (projects.isLoading() && !_firstLoadRequested)) {
        _stack->setCurrentWidget(_spinner);
        return;
    }
    const auto agents = _agents.state();
    // The spinner shows only while the agent list has no value at all. A failed list goes on,
    // because inputs() then uses this agent alone.
    if (agents.isLoading() && !agents.hasValue()) {
        _stack->setCurrentWidget(_spinner);
        return;
    }
    // The first load is requested once and starts from the event loop, not inside render(), which
    // can run from a watch callback. The QPointer skips the call if the screen is gone.
    if (!_firstLoadRequested) {
        _firstLoadRequested = true;
        QPointer<LogViewerScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) {
                self->startLoad();
            }
        });
    }
    renderContent();
}

void LogViewerScreen::renderContent() {
    if (_loading) {
        _stack->setCurrentWidget(_spinner);
        return;
    }
    if (_error) {
        // The old error view is deleted later and a new one built, so the title, the error text
        // and the retry label are current. Retry runs startLoad() again.
        if (_errorView) {
            _errorView->deleteLater();
        }
        auto *retry = new Button(l10n().actionRetry(), ButtonVariant::tonal, MaterialIcon::refresh);
        retry->setObjectName(QStringLiteral("actionRetry"));
        connect(retry, &QPushButton::clicked, this, &LogViewerScreen::startLoad);
        _errorView = new EmptyState(MaterialIcon::error_outline, l10n().logViewerLoadFailed(), *_error, retry, true);
        _errorView->setObjectName(QStringLiteral("logViewerError"));
        _errorHost->layout()->addWidget(_errorView);
        _stack->setCurrentWidget(_errorHost);
        return;
    }
    if (_sessions.isEmpty()) {
        _stack->setCurrentWidget(_emptyView);
        return;
    }
    // _shown is valid here: _load() sets it to the last index of a non-empty list, and
    // showSession() accepts only indices inside the list.
    const LogSession &session = _sessions[_shown];
    _previous->setEnabled(_shown >= 1);
    // With 3 sessions and _shown 2, the next button is disabled, the previous one is enabled, and
    // the position reads as session 3 of 3.
    _next->setEnabled(_shown < _sessions.size() - 1);
    _position->setText(l10n().logViewerSessionOf(_shown + 1, _sessions.size()));
    // The project's name when it is known; with no slug at all, the no-project text; with a slug
    // that matches no project, the unknown-project text with that slug.
    if (session.projectName) {
        _project->setText(*session.projectName);
    } else if (!session.projectSlug) {
        _project->setText(l10n().noProject());
    } else {
        _project->setText(l10n().logViewerUnknownProject(*session.projectSlug));
    }
    // A session without an end is shown as still open.
    _times->setText(formatLogDateTime(session.start) + QStringLiteral("  \u2192  ") +
                    (session.end ? formatLogDateTime(*session.end) : l10n().logViewerSessionOpen()));
    _stack->setCurrentWidget(_content);
}

// No load starts while a deletion runs, because the deletion reloads when it ends.
void LogViewerScreen::startLoad() {
    if (auto in = inputs(); in && !_deleting) {
        _load(*in);
    }
}

// Returns without work for an index out of range or the session already shown; otherwise it shows
// the header at once and reads the body asynchronously.
void LogViewerScreen::showSession(int index) {
    if (index < 0 || index >= _sessions.size() || index == _shown) {
        return;
    }
    _shown = index;
    renderContent();
    _loadBody(index);
}

// Each call takes a new run number. A call started later makes this one drop its result, so two
// quick reloads cannot apply results out of order.
QCoro::Task<void> LogViewerScreen::_load(Inputs in) {
    QPointer<LogViewerScreen> self(this);
    const quint64 run = ++_loadRun;
    _loading = true;
    _error.reset();
    render();
    try {
        const QString directory = co_await SshService::logDirectory();
        if (!self) {
            co_return;
        }
        LogLoadRequest request;
        request.directory = directory;
        request.ownBase = logOwnBase(in.agent);
        // The bases of every known agent go along with this one's. loadLogSessions() keeps only
        // the files whose owner base, chosen among all of these, is this agent's.
        request.bases.insert(request.ownBase);
        for (const Agent &other : std::as_const(in.agents)) {
            request.bases.insert(logOwnBase(other));
        }
        request.projects = in.projects;
        // The request is copied into the pool task, so the task does not touch the screen while it
        // runs.
        QFuture<QList<LogSession>> load = QtConcurrent::run([request] { return loadLogSessions(request); });
        QList<LogSession> sessions = co_await load;
        if (!self || run != _loadRun) {
            co_return;
        }
        _directory = directory;
        _sessions = std::move(sessions);
        // The sessions are sorted earliest first, so the last index is the newest session and is
        // the one shown first.
        _shown = _sessions.isEmpty() ? 0 : int(_sessions.size()) - 1;
        _loading = false;
        render();
        // With sessions, settled() is emitted when the body read ends; with none, it is emitted
        // here.
        if (!_sessions.isEmpty()) {
            _loadBody(_shown);
        } else {
            emit settled();
        }
    } catch (...) {
        // The text is taken inside the catch block while the exception is still current, before
        // the stale-run check that may return.
        const QString failure = ::errorText(std::current_exception());
        if (!self || run != _loadRun) {
            co_return;
        }
        _loading = false;
        _error = failure;
        _sessions.clear();
        render();
        emit settled();
    }
}

// A new body run number makes any earlier read's result be dropped. The session and the directory
// are copied, so the pool task does not read members that a reload may replace.
QCoro::Task<void> LogViewerScreen::_loadBody(int index) {
    QPointer<LogViewerScreen> self(this);
    const quint64 run = ++_bodyRun;
    const LogSession session = _sessions[index];
    const QString directory = _directory;
    _bodyLoading = true;
    // The view is emptied while the read runs; setBody() first resets the placeholder state for
    // the text that will follow.
    _body->setBody(QString());
    _body->setPlainText(QString());
    QString text;
    try {
        QFuture<LogBody> read = QtConcurrent::run([directory, session] { return readLogBody(directory, session); });
        const LogBody body = co_await read;
        // For a body cut at the front, a line saying how many mebibytes of earlier output are not
        // shown comes before the text.
        text = body.omittedMebibytes > 0
                   ? l10n().logViewerEarlierOutputNotShown(body.omittedMebibytes) + u'\n' + body.text
                   : body.text;
    } catch (...) {
        // A read failure becomes the body text, so the view still settles with something to show.
        text = l10n().errorWithDetail(::errorText(std::current_exception()));
    }
    // A newer read, or a destroyed screen, drops this result.
    if (!self || run != _bodyRun) {
        co_return;
    }
    _bodyLoading = false;
    _body->setBody(text);
    emit settled();
}

// The same conditions that hide the delete button, so a call from code behaves the same as a
// click.
void LogViewerScreen::deleteShownSession() {
    if (_loading || _error || _sessions.isEmpty() || _deleting) {
        return;
    }
    _confirmDeleteSession();
}

// _deleting is set before the dialog opens: it hides the delete button and blocks startLoad()
// until the deletion ends.
QCoro::Task<void> LogViewerScreen::_confirmDeleteSession() {
    if (_shown < 0 || _shown >= _sessions.size()) {
        co_return;
    }
    QPointer<LogViewerScreen> self(this);
    // The session is copied because a reload can replace _sessions during any of the awaits below.
    const LogSession session = _sessions[_shown];
    _deleting = true;
    render();
    const bool yes = co_await confirm(this, l10n().logViewerDeleteSessionTitle(),
                                      l10n().logViewerDeleteSessionMessage(formatLogDateTime(session.start)),
                                      l10n().actionDelete(), l10n().actionCancel(), true);
    if (!self) {
        co_return;
    }
    if (!yes) {
        _deleting = false;
        render();
        co_return;
    }
    bool failed = false;
    try {
        const QString directory = co_await SshService::logDirectory();
        if (!self) {
            co_return;
        }
        const QString path = directory + QLatin1Char('/') + session.fileName;
        const Timestamp start = session.start;
        // The file is rewritten without the session on a pool thread. Completing it on this thread
        // keeps the live session writers out while the new file is put in place. Every outcome,
        // file gone and session not found included, leads to the reload below.
        QFuture<std::shared_ptr<PreparedLogDeletion>> prepare =
            QtConcurrent::run([path, start] { return prepareLogDeletion(path, start); });
        std::shared_ptr<PreparedLogDeletion> prepared = co_await prepare;
        // The last step runs here, on the thread that appends to the logs.
        completeLogDeletion(prepared);
    } catch (...) {
        // Any failure is logged here and then reported to the user as a notice.
        qDebug().noquote() << "Deleting a log session failed:" << ::errorText(std::current_exception());
        failed = true;
    }
    if (!self) {
        co_return;
    }
    _deleting = false;
    if (failed) {
        render();
        showNotice(this, l10n().logViewerDeleteFailed());
        emit settled();
        co_return;
    }
    // After a deletion the list is read again from the files, and the newest session is shown.
    if (auto again = inputs()) {
        _load(*again);
    }
}
