#pragma once

#include "core/models/agent.h"
#include "core/models/project.h"
#include "features/projects/project_form.h"
#include "features/projects/projects_model.h"
#include "lib/state/query.h"
#include "shared/widgets/alert_dialog.h"

#include <QHash>

#include <qcoro/qcorotask.h>

#include <optional>

class AppContext;
class Router;
class TextField;
class Button;
class ProgressRing;
class RecordListView;
template <typename Row>
class RecordListModel;
class QStackedWidget;
class QVBoxLayout;

// The edit dialog: the five fields filled in; Save writes and then closes,
// a failed write leaves the dialog open. A changed ID must be free and
// well-formed; before it changes (or goes) the project's sessions end.
class EditProjectDialog : public AlertDialog {
    Q_OBJECT
public:
    EditProjectDialog(AppContext &context, Project project, QWidget *parent = nullptr);

    TextField *nameField() const { return _fields.name; }
    TextField *idField() const { return _fields.id; }
    TextField *descriptionField() const { return _fields.description; }
    TextField *directoryField() const { return _fields.directory; }
    TextField *gitUrlField() const { return _fields.gitUrl; }
    Button *saveButton() const { return _save; }
    ProjectFields fields() const;

private:
    QCoro::Task<void> _saveProject();

    AppContext &_context;
    Project _original;
    ProjectFormFields _fields;
    Button *_save;
    bool _saving = false;
};

// The delete confirmation: deleting ends the project's sessions, removes
// the project (its jobs stay, without project) and goes to the list.
class DeleteProjectDialog : public AlertDialog {
    Q_OBJECT
public:
    DeleteProjectDialog(AppContext &context, Router &router, Project project, QWidget *parent = nullptr);
    Button *deleteButton() const { return _delete; }

private:
    QCoro::Task<void> _deleteProject();

    AppContext &_context;
    Router &_router;
    Project _project;
    Button *_cancel;
    Button *_delete;
    bool _deleting = false;
};

// The start-job dialog: one radio row per agent; Start inserts an idle job
// for the project and opens it. With a single agent it starts by itself,
// once per opening. While the job is being made the dialog cannot be
// dismissed and a second start does nothing.
// One agent the start-job dialog offers.
struct AgentChoiceRow {
    qint64 id = 0;
    QString name;
    // "type • host"
    QString subtitle;
    bool chosen = false;
    bool operator==(const AgentChoiceRow &) const = default;
};

class CreateJobDialog : public AlertDialog {
    Q_OBJECT
public:
    CreateJobDialog(AppContext &context, Router &router, Project project, QWidget *parent = nullptr);

    Button *startButton() const { return _start; }
    Button *cancelButton() const { return _cancel; }
    // The agents offered, and what the row of one shows (none when absent).
    RecordListView *agentList() const { return _list; }
    const AgentChoiceRow *agentRow(qint64 agentId) const;
    std::optional<qint64> selectedAgentId() const { return _selectedAgentId; }
    bool isCreating() const { return _creating; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void refreshButtons();
    void showChoices(const QList<Agent> &agents);
    QCoro::Task<void> _createJob();

    AppContext &_context;
    Router &_router;
    Project _project;
    QStackedWidget *_states;
    TextLabel *_error;
    RecordListView *_list;
    RecordListModel<AgentChoiceRow> *_choices;
    Button *_cancel;
    Button *_start;
    ProgressRing *_ring;
    Watch<QList<Agent>> _agents;
    std::optional<qint64> _selectedAgentId;
    bool _creating = false;
    bool _autoStarted = false;
    // The list took the keys once, when it first showed its agents.
    bool _choicesFocused = false;
};
