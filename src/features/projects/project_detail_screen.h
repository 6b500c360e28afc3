#pragma once

#include "core/models/job.h"
#include "core/models/project.h"
#include "lib/state/query.h"
#include "shared/widgets/page_scaffold.h"

#include <QHash>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class AppContext;
class Router;
class QStackedWidget;
class QVBoxLayout;
class TextLabel;
class IconButton;
class ProgressRing;
class ProjectJobRow;
class InfoCard;
class ProjectStatusPill;

// The page of one project ("/projects/:id"): its fields, its jobs, editing,
// deleting and the start-job dialog. Opening it clears the project's bells.
class ProjectDetailScreen : public PageScaffold {
    Q_OBJECT
public:
    ProjectDetailScreen(AppContext &context, Router &router, qint64 id, QWidget *parent = nullptr);
    ~ProjectDetailScreen() override;

    qint64 projectId() const { return _id; }
    IconButton *editButton() const { return _edit; }
    IconButton *deleteButton() const { return _delete; }
    FloatingActionButton *startJobButton() const { return _startJob; }
    QWidget *jobRowFor(qint64 jobId) const;
    // The project shown, when loaded.
    std::optional<Project> project() const;

    // The dialogs (the buttons open them).
    void showEditDialog();
    void confirmDelete();
    void showCreateJobDialog();

private:
    friend class ProjectJobRow;
    void render();
    void renderJobs();
    void openJob(qint64 jobId);
    void openGitUrl();

    AppContext &_context;
    Router &_router;
    qint64 _id;
    IconButton *_edit;
    IconButton *_delete;
    FloatingActionButton *_startJob;
    QStackedWidget *_states;
    TextLabel *_message;
    InfoCard *_info;
    TextLabel *_jobsHeader;
    ProjectStatusPill *_statusPill;
    QStackedWidget *_jobStates;
    ProgressRing *_jobsLoading;
    TextLabel *_jobsError;
    TextLabel *_noJobs;
    QVBoxLayout *_jobList;
    QHash<qint64, ProjectJobRow *> _jobRows;
    bool _clearScheduled = false;

    Watch<std::optional<Project>> _project;
    Watch<QList<Job>> _jobs;
};

// Before a project's ID changes or the project goes: ends every live session
// registered for the project (without waiting) and marks its running jobs
// idle and "Disconnected", so no session stays under a key that no screen
// computes any more. The host's screen or tmux session stays.
QCoro::Task<void> endProjectSessions(AppContext &context, qint64 projectId);
