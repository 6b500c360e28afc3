// The dialogs of the project page: edit, delete and start a job.

#include "features/projects/project_dialogs.h"

#include "core/providers/app_context.h"
#include "features/projects/project_detail_screen.h"
#include "features/projects/project_form.h"
#include "features/projects/projects_model.h"
#include "lib/async/errors.h"
#include "lib/router/router.h"
#include "shared/agent_visuals.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/record_list.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/fitting_scroll_area.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/project_list.h"
#include "shared/widgets/text_field.h"
#include "shared/widgets/themed.h"

#include <QApplication>
#include <QDebug>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace {

// Wraps the form in a FittingScrollArea capped at maxHeight, so a tall form scrolls inside the
// dialog instead of growing it; the edit dialog passes 460.
QScrollArea *scrollingColumn(QWidget *content, int maxHeight) {
    auto *scroll = new FittingScrollArea(content);
    scroll->setMaximumHeight(maxHeight);
    return scroll;
}

} // namespace

// Ends sessions first and rewrites jobs second. The disconnects are only started, while the job
// read and each status write are awaited in turn, so jobsChanged() fires once, after every running
// job has been written.
QCoro::Task<void> endProjectSessions(AppContext &context, qint64 projectId) {
    SshService &ssh = context.sshServiceProvider();
    for (const auto &[key, session] : ssh.sessions()) {
        // Null entries in the session map are skipped; only sessions whose projectId() matches are
        // disconnected.
        if (session && session->projectId() == projectId) {
            // Not awaited: the session winds down on its own.
            ssh.disconnect(key);
        }
    }
    QFuture<QList<Job>> read = context.jobRepoProvider().getByProject(projectId);
    const QList<Job> jobs = co_await read;
    for (const Job &job : jobs) {
        // Only running jobs with an id are rewritten; idle or finished jobs keep their status.
        if (job.id && job.status == QLatin1String("running")) {
            QFuture<void> write =
                context.jobRepoProvider().updateStatus(*job.id, QStringLiteral("idle"), QStringLiteral("Disconnected"));
            co_await write;
        }
    }
    // A single notification after the loop, rather than one per write.
    context.jobsChanged();
}

// ---- edit -----------------------------------------------------------------

EditProjectDialog::EditProjectDialog(AppContext &context, Project project, QWidget *parent)
    : AlertDialog(l10n().projectEditTitle(), parent), _context(context), _original(std::move(project)) {
    // The form fields start from the original project's values; Cancel is a plain action, while
    // Save runs _saveProject() through the handler action.
    setObjectName(QStringLiteral("projectEditDialog"));
    const AppL10n &t = l10n();
    auto *form = new QWidget();
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(12);
    _fields = ProjectFormFields::make(3);
    _fields.setLabels(t.projectFieldNameLabel());
    _fields.setValues(fieldsOf(_original));
    for (TextField *field : _fields.all()) {
        column->addWidget(field);
    }
    setBody(scrollingColumn(form, 460));
    addAction(new Button(t.actionCancel(), ButtonVariant::text), false)->setObjectName(QStringLiteral("actionCancel"));
    _save = addHandlerAction(new Button(t.actionSave(), ButtonVariant::filled), [this] { _saveProject(); });
    _save->setObjectName(QStringLiteral("actionSave"));
}

ProjectFields EditProjectDialog::fields() const { return _fields.values(); }

// Refuses a second save while one is running and a project that was never stored. Context and id
// are copied into locals because the dialog may be destroyed during the awaits; self tells whether
// it still exists afterwards. For example, changing the ID from "alpha" to "beta" while another
// project already has "beta" gives taken: nothing is written and the error is shown on the ID
// field.
QCoro::Task<void> EditProjectDialog::_saveProject() {
    if (_saving || !_original.id) {
        co_return;
    }
    QPointer<EditProjectDialog> self(this);
    AppContext &context = _context;
    const qint64 id = *_original.id;
    const Project edited = editedProject(_original, fields(), Timestamp::now());
    const std::optional<QString> oldSlug = _original.projectSlug;
    _saving = true;
    _save->setEnabled(false);
    // Clears an error left by a previous attempt before this one starts.
    _fields.id->setError(std::nullopt);
    ProjectIdProblem problem = ProjectIdProblem::none;
    bool saved = false;
    try {
        // The uniqueness check runs only when the new ID is set and differs from the old one.
        // projectSlugs() is given this project's id, and clearing the ID skips the check.
        if (edited.projectSlug && edited.projectSlug != oldSlug) {
            QFuture<QList<Project>> all = context.projectRepoProvider().getAll();
            const QList<Project> projects = co_await all;
            problem = checkProjectId(*edited.projectSlug, projectSlugs(projects, id));
        }
        if (problem == ProjectIdProblem::none) {
            // Sessions are ended before the update is written, while the old ID can still be
            // matched to them.
            if (sessionKeyChanges(oldSlug, edited.projectSlug)) {
                QCoro::Task<void> end = endProjectSessions(context, id);
                co_await std::move(end);
            }
            QFuture<void> write = context.projectRepoProvider().update(edited);
            co_await write;
            // Both the detail and the list providers are invalidated, so this page and the project
            // list reload with the new values.
            context.projectDetailProvider().invalidate(id);
            context.projectListProvider().invalidate();
            saved = true;
        }
    } catch (const std::exception &error) {
        // A failure is only logged: saved stays false, so the dialog remains open with Save
        // enabled again.
        qDebug() << "Project update failed:" << errorText(error);
    } catch (...) {
        qDebug() << "Project update failed";
    }
    // If the dialog was destroyed during an await, no member is touched.
    if (!self) {
        co_return;
    }
    _saving = false;
    _save->setEnabled(true);
    if (problem != ProjectIdProblem::none) {
        _fields.id->setError(problem == ProjectIdProblem::taken ? l10n().projectIdTaken() : l10n().projectIdInvalid());
        co_return;
    }
    if (saved) {
        // Closes only after a successful write; a failed write leaves the dialog open for another
        // try.
        closeOverlay(this, true);
    }
}

// ---- delete ---------------------------------------------------------------

DeleteProjectDialog::DeleteProjectDialog(AppContext &context, Router &router, Project project, QWidget *parent)
    : AlertDialog(l10n().projectDeleteTitle(), parent), _context(context), _router(router),
      _project(std::move(project)) {
    // The message names the project; Delete uses the danger style and runs _deleteProject().
    setObjectName(QStringLiteral("projectDeleteDialog"));
    const AppL10n &t = l10n();
    setMessage(t.projectDeleteBody(_project.name));
    _cancel = addAction(new Button(t.actionCancel(), ButtonVariant::text), false);
    _cancel->setObjectName(QStringLiteral("actionCancel"));
    _delete = addHandlerAction(new Button(t.actionDelete(), ButtonVariant::dangerFilled), [this] { _deleteProject(); });
    _delete->setObjectName(QStringLiteral("actionDelete"));
}

// Same pattern as saving: a guard against repeats, locals that outlive the dialog, and self
// checked after the awaits. Only the list provider is invalidated, since the page of the project
// is left right after.
QCoro::Task<void> DeleteProjectDialog::_deleteProject() {
    if (_deleting || !_project.id) {
        co_return;
    }
    QPointer<DeleteProjectDialog> self(this);
    AppContext &context = _context;
    Router &router = _router;
    const qint64 id = *_project.id;
    _deleting = true;
    _delete->setEnabled(false);
    bool deleted = false;
    try {
        // The ID goes to nullopt on deletion, so sessions are ended only when sessionKeyChanges()
        // says that removing it matters.
        if (sessionKeyChanges(_project.projectSlug, std::nullopt)) {
            QCoro::Task<void> end = endProjectSessions(context, id);
            co_await std::move(end);
        }
        QFuture<void> remove = context.projectRepoProvider().remove(id);
        co_await remove;
        context.projectListProvider().invalidate();
        deleted = true;
    } catch (const std::exception &error) {
        qDebug() << "Project deletion failed:" << errorText(error);
    } catch (...) {
        qDebug() << "Project deletion failed";
    }
    // A destroyed dialog also skips the navigation below.
    if (!self) {
        co_return;
    }
    _deleting = false;
    _delete->setEnabled(true);
    if (!deleted) {
        co_return;
    }
    // The dialog closes first, then the router moves away from the page that opened it.
    closeOverlay(this, true);
    // The project's page is gone: back to the list, with nothing above it.
    router.go(QStringLiteral("/projects"));
}

// ---- start job ------------------------------------------------------------

namespace {

using AgentChoiceModel = RecordListModel<AgentChoiceRow>;

// One agent to choose: the radio mark, the name and "type • host" below it.
class AgentChoiceDelegate : public RecordRowDelegate {
public:
    // markSize is the radio mark's box, padding the left and right inset of the row, and maxHeight
    // the cap on the list's height in showChoices().
    static constexpr int markSize = 20;
    static constexpr int padding = 16;
    static constexpr int maxHeight = 320;

    // Square rows, so the choices read as one list rather than separate tiles.
    explicit AgentChoiceDelegate(QObject *parent) : RecordRowDelegate(parent) { setRowRadius(0); }

    int rowHeight(const QModelIndex &) const override { return height(); }
    // Two text lines plus 4 px above and below, but never under 48 px.
    static int height() {
        const Theme &t = currentTheme();
        return std::max(48, 4 + titleLinesHeight(agentNameStyle(t), agentDestinationStyle(t)) + 4);
    }

    // The mark box is inset 2 px on each side, so the ring is 16 px across with a 2 px pen. A
    // chosen agent also gets a filled dot of radius 5. The text starts 16 + 20 + 12 = 48 px from
    // the row's left edge; in a row spanning x 0 to 399, its width is 399 − 16 − 48 + 1 = 336.
    void paintRow(QPainter &p, const RecordRowContext &row) const override {
        const AgentChoiceRow &agent = AgentChoiceModel::rowOf(row.index);
        const Theme &t = currentTheme();
        const QRect r = row.rect;
        drawRowLayer(p, row, 0, RowLayer::tile);
        const QColor markColor = agent.chosen ? t.colors.primary : t.colors.onSurfaceVariant;
        const QRectF mark = QRectF(r.left() + padding, r.top() + (r.height() - markSize) / 2.0, markSize, markSize)
                                .adjusted(2, 2, -2, -2);
        p.setPen(QPen(markColor, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(mark);
        if (agent.chosen) {
            p.setPen(Qt::NoPen);
            p.setBrush(markColor);
            p.drawEllipse(mark.center(), 5, 5);
        }
        const int left = r.left() + padding + markSize + 12;
        const int width = r.right() - padding - left + 1;
        drawTitleLines(p, QRect(left, r.top(), width, r.height()), agentNameStyle(t), agent.name,
                       agentDestinationStyle(t), agent.subtitle);
    }
};

} // namespace

// Page indices: 0 loading, 1 error, 2 no agents, 3 list. Activating a row chooses that agent
// unless a job is being created, and Cancel is ignored while creating. The ring is a hidden child
// of the start button, and render() is called once right away so the current agents state shows
// before the first change.
CreateJobDialog::CreateJobDialog(AppContext &context, Router &router, Project project, QWidget *parent)
    : AlertDialog(l10n().projectStartJobTitle(), parent), _context(context), _router(router),
      _project(std::move(project)) {
    setObjectName(QStringLiteral("createJobDialog"));
    const AppL10n &t = l10n();
    auto *body = new QWidget();
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *intro = new TextLabel(QStringLiteral("Select an agent to run for this project:"), TextRole::bodySmall,
                                ColorRole::onSurfaceVariant);
    intro->setWordWrap(true);
    column->addWidget(intro);
    _states = new QStackedWidget();
    auto *loading = new QWidget();
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new ProgressRing(32, 3), 0, Qt::AlignCenter);
    _error = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::error);
    _error->setObjectName(QStringLiteral("projectAgentsLoadError"));
    _error->setWordWrap(true);
    auto *none = new TextLabel(t.projectNoAgents(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    none->setObjectName(QStringLiteral("projectNoAgents"));
    none->setAlignment(Qt::AlignCenter);
    none->setWordWrap(true);
    _list = new RecordListView();
    _list->setObjectName(QStringLiteral("agentChoices"));
    // Rows are identified by agent id, which find() and setCurrentId() rely on.
    _choices = new AgentChoiceModel([](const AgentChoiceRow &row) { return row.id; }, _list);
    _choices->setTextOf([](const AgentChoiceRow &row) { return row.name + QLatin1Char(' ') + row.subtitle; });
    _list->setRecordDelegate(new AgentChoiceDelegate(_list));
    _list->setModel(_choices);
    connect(_list, &RecordListView::rowActivated, this, [this](qint64 id) {
        if (!_creating) {
            _selectedAgentId = id;
            refreshButtons();
        }
    });
    _states->addWidget(loading); // 0
    _states->addWidget(_error);  // 1
    _states->addWidget(none);    // 2
    _states->addWidget(_list);   // 3
    column->addWidget(_states);
    setBody(body);

    _cancel = addHandlerAction(new Button(t.actionCancel(), ButtonVariant::text), [this] {
        if (!_creating) {
            closeOverlay(this);
        }
    });
    _cancel->setObjectName(QStringLiteral("actionCancel"));
    _start = addHandlerAction(new Button(t.projectStartJob(), ButtonVariant::filled), [this] { _createJob(); });
    _start->setObjectName(QStringLiteral("projectStartJob"));
    // The ring sits on top of the start button and replaces its text while a job is created.
    _ring = new ProgressRing(16, 2, _start);
    _ring->setColor(ColorRole::onPrimary);
    _ring->hide();

    _agents = _context.agentListProvider().watch([this] { render(); });
    render();
}

// Keeps the 16 px ring centred on the button: a 120 × 40 button puts it at (52, 12).
void CreateJobDialog::resizeEvent(QResizeEvent *event) {
    AlertDialog::resizeEvent(event);
    _ring->move((_start->width() - 16) / 2, (_start->height() - 16) / 2);
}

// Start needs a chosen agent and no creation in progress, and its text is blanked while the ring
// spins. The choices are rebuilt so the radio marks follow the selection.
void CreateJobDialog::refreshButtons() {
    _cancel->setEnabled(!_creating);
    _start->setEnabled(!_creating && _selectedAgentId.has_value());
    _start->setText(_creating ? QString() : l10n().projectStartJob());
    _ring->move((_start->width() - 16) / 2, (_start->height() - 16) / 2);
    _ring->setVisible(_creating);
    const AsyncValue<QList<Agent>> agents = _agents.state();
    if (agents.hasValue()) {
        showChoices(agents.value());
    }
}

// Returns nullptr for an id that is not in the list.
const AgentChoiceRow *CreateJobDialog::agentRow(qint64 agentId) const { return _choices->find(agentId); }

// Agents without an id are left out, and each row is marked chosen by comparing its id with the
// selection.
void CreateJobDialog::showChoices(const QList<Agent> &agents) {
    QList<AgentChoiceRow> rows;
    rows.reserve(agents.size());
    for (const Agent &agent : agents) {
        if (agent.id) {
            rows.append({*agent.id, agent.name, agentRowSubtitle(agent), _selectedAgentId == agent.id});
        }
    }
    _choices->setRecords(rows);
    // As high as its rows, up to its maximum; beyond that it scrolls.
    const qsizetype all = AgentChoiceDelegate::height() * rows.size();
    _list->setFixedHeight(static_cast<int>(std::min<qsizetype>(AgentChoiceDelegate::maxHeight, all)));
}

// Shows the page that matches the agents state. When agents are loaded, it also arranges the
// one-time focus and the one-time automatic start, then refreshes the buttons in every case.
void CreateJobDialog::render() {
    const AsyncValue<QList<Agent>> agents = _agents.state();
    if (agents.hasError()) {
        _error->setText(l10n().projectAgentsLoadError(agents.errorText()));
        _states->setCurrentIndex(1);
    } else if (!agents.hasValue()) {
        _states->setCurrentIndex(0);
    } else if (agents.value().isEmpty()) {
        _states->setCurrentIndex(2);
    } else {
        _states->setCurrentIndex(3);
        showChoices(agents.value());
        if (!_choicesFocused) {
            _choicesFocused = true;
            // The dialog opens on its agents (once they are there), on the
            // chosen one or the first, unless the keys went elsewhere in it.
            QTimer::singleShot(0, this, [this] {
                QWidget *focus = QApplication::focusWidget();
                // Skips when the list is not shown, already has the focus, or the focus is in a
                // widget outside this dialog.
                if (!_list->isVisible() || _list->hasFocus() || (focus && !isAncestorOf(focus))) {
                    return;
                }
                if (!_list->currentIndex().isValid()) {
                    // Without a current row, the chosen agent or else the first row becomes
                    // current.
                    _list->setCurrentId(_selectedAgentId.value_or(_choices->idAt(0)));
                }
                _list->setFocus(Qt::OtherFocusReason);
            });
        }

        // One agent: start it straight away, once per opening.
        if (agents.value().size() == 1 && !_autoStarted && !_creating && agents.value().first().id) {
            // The flag is set before the deferred start, so renders that follow, from the watch or
            // from locale changes, do not schedule another one.
            _autoStarted = true;
            const qint64 only = *agents.value().first().id;
            // Runs on the next turn, after render() returns; _createJob() still checks _creating,
            // so a click made in between does not insert twice.
            QTimer::singleShot(0, this, [this, only] {
                _selectedAgentId = only;
                refreshButtons();
                _createJob();
            });
        }
    }
    refreshButtons();
}

// While the insert runs, the overlay cannot be dismissed and the buttons are locked. On failure,
// the error text is shown as a notice and the dialog becomes usable again; on success, it closes
// with the new job id and the job's page is pushed.
QCoro::Task<void> CreateJobDialog::_createJob() {
    // A second start (the automatic one and a click) inserts nothing more.
    if (!_selectedAgentId || _creating || !_project.id) {
        co_return;
    }
    QPointer<CreateJobDialog> self(this);
    AppContext &context = _context;
    Router &router = _router;
    const qint64 projectId = *_project.id;
    _creating = true;
    // Only when the dialog sits in an overlay entry; otherwise creation proceeds without that
    // lock.
    if (OverlayEntry *entry = OverlayEntry::of(this)) {
        entry->setDismissible(false);
    }
    refreshButtons();
    std::optional<qint64> jobId;
    QString failure;
    try {
        QFuture<qint64> insert =
            context.jobRepoProvider().insert(newProjectJob(*_selectedAgentId, projectId, Timestamp::now()));
        jobId = co_await insert;
        context.jobsChanged();
    } catch (...) {
        // Any exception, standard or not, is turned into text for the notice; jobId stays empty,
        // which selects the failure branch.
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (!jobId) {
        showNotice(this, l10n().projectCreateJobFailed(failure));
        _creating = false;
        if (OverlayEntry *entry = OverlayEntry::of(this)) {
            entry->setDismissible(true);
        }
        refreshButtons();
        co_return;
    }
    // The overlay's result is the new job id, and the route is built from it, for example
    // "/jobs/7".
    closeOverlay(this, *jobId);
    pushLocation(router, QStringLiteral("/jobs/%1").arg(*jobId));
}

// ---- the page's openers ---------------------------------------------------

namespace {

// Opens the dialog `make` builds for the project the page shows, once it is
// loaded, over the page's dialog host.
void openOverProject(ProjectDetailScreen *screen, int maxWidth, const std::function<QWidget *(const Project &)> &make) {
    // Opens nothing while the project is not loaded or when no overlay host is found for the
    // screen; make() is called only when both exist.
    const std::optional<Project> shown = screen->project();
    OverlayHost *host = OverlayHost::of(screen);
    if (!shown || !host) {
        return;
    }
    OverlayOptions options;
    options.maxWidth = maxWidth;
    host->open(make(*shown), options);
}

} // namespace

void ProjectDetailScreen::showEditDialog() {
    // The edit dialog is capped at 520 px wide.
    openOverProject(this, 520, [this](const Project &shown) { return new EditProjectDialog(_context, shown); });
}

void ProjectDetailScreen::confirmDelete() {
    // The delete confirmation is capped at 480 px wide.
    openOverProject(this, 480,
                    [this](const Project &shown) { return new DeleteProjectDialog(_context, _router, shown); });
}

void ProjectDetailScreen::showCreateJobDialog() {
    // Adds the default overlay padding twice to 400 for the agent chooser's width cap.
    openOverProject(this, 400 + 2 * OverlayOptions().padding,
                    [this](const Project &shown) { return new CreateJobDialog(_context, _router, shown); });
}
