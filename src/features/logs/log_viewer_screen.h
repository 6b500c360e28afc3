#pragma once

#include "core/models/agent.h"
#include "core/models/project.h"
#include "features/logs/log_model.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"

#include <QList>
#include <QPlainTextEdit>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class AppContext;
class Router;
class QStackedWidget;
class IconButton;
class TextLabel;
class EmptyState;
class SentLineHighlighter;

// The read-only text of one session: monospaced, the lines the user sent in
// the primary colour and bold, or a placeholder for a session without output.
class LogBodyView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogBodyView(QWidget *parent = nullptr);
    // The cleaned body; empty shows the placeholder.
    void setBody(const QString &body);
    bool showsPlaceholder() const { return _placeholder; }

protected:
    // The ring along the view's edges while the keys are in the text (its
    // caret stays, for selecting with the keys).
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    SentLineHighlighter *_highlighter;
    bool _placeholder = false;
};

// The sessions recorded in the log files of one agent, one at a time, with
// their project and times; the shown one can be deleted from its file.
class LogViewerScreen : public PageScaffold {
    Q_OBJECT
public:
    LogViewerScreen(AppContext &context, Router &router, qint64 agentId, QWidget *parent = nullptr);
    ~LogViewerScreen() override;

    bool isLoading() const { return _loading; }
    bool isBodyLoading() const { return _bodyLoading; }
    bool isDeleting() const { return _deleting; }
    std::optional<QString> errorText() const { return _error; }
    const QList<LogSession> &sessions() const { return _sessions; }
    int shownIndex() const { return _shown; }
    LogBodyView *bodyView() const { return _body; }
    void showSession(int index);
    // The delete action, as its button runs it.
    void deleteShownSession();

signals:
    // Loading the list or a body ended (for tests and tools).
    void settled();

private:
    struct Inputs {
        Agent agent;
        QList<Project> projects;
        QList<Agent> agents;
    };
    std::optional<Inputs> inputs() const;
    void render();
    void renderContent();
    void startLoad();
    QCoro::Task<void> _load(Inputs inputs);
    QCoro::Task<void> _loadBody(int index);
    QCoro::Task<void> _confirmDeleteSession();

    AppContext &_context;
    Router &_router;
    qint64 _agentId;
    Watch<std::optional<Agent>> _agent;
    Watch<QList<Project>> _projects;
    Watch<QList<Agent>> _agents;

    bool _loading = true;
    std::optional<QString> _error;
    QList<LogSession> _sessions;
    int _shown = 0;
    bool _firstLoadRequested = false;
    bool _deleting = false;
    bool _bodyLoading = false;
    quint64 _bodyRun = 0;
    quint64 _loadRun = 0;
    QString _directory;

    QStackedWidget *_stack;
    QWidget *_spinner;
    TextLabel *_message;
    QWidget *_errorHost;
    EmptyState *_errorView = nullptr;
    EmptyState *_emptyView;
    QWidget *_content;
    IconButton *_previous;
    IconButton *_next;
    TextLabel *_position;
    TextLabel *_project;
    TextLabel *_times;
    LogBodyView *_body;
    IconButton *_delete;
};
