/*
 * Builds the page of one project: a three-page stack (loading ring, message, scrolling content)
 * whose content holds an info card, a jobs header with a status pill, and a four-page stack for
 * the job list. Two watches, one on the project and one on its jobs, both call render(), which
 * picks the outer page and, only once the project is loaded, calls renderJobs() to reuse, reorder
 * or delete job rows by job id. Each row calls back into the screen through friend access to open
 * its job, and the info card calls openGitUrl() when its git URL is clicked. Locale changes reset
 * the texts and render again.
 */
#include "features/projects/project_detail_screen.h"

#include "core/providers/app_context.h"
#include "core/services/strip_ansi.h"
#include "features/projects/project_tap_card.h"
#include "features/projects/projects_model.h"
#include "lib/platform/url_opener.h"
#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/project_list.h"
#include "shared/widgets/status_indicators.h"
#include "shared/widgets/themed.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

// The pill beside the jobs header: "Active" in the running colour, anything
// else "Archived" in the muted look; the shape of the status chip.
class ProjectStatusPill : public QWidget {
public:
    // Repaints on a theme change. A locale change also updates geometry, because the translated
    // label changes the width that sizeHint() reports.
    explicit ProjectStatusPill(QWidget *parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("projectStatusChip"));
        onThemeChange(this, [this] { update(); });
        onLocaleChange(this, [this] { updateGeometry(); update(); });
    }
    // Geometry is updated as well as the paint, since "Active" and "Archived" texts differ in
    // width and the header layout must make room for the new one.
    void setStatus(const QString &status) {
        _status = status;
        updateGeometry();
        update();
    }
    // Any status other than exactly "active" reads as archived, so an unknown value such as
    // "paused" shows the archived text and the muted colours.
    QString text() const {
        return _status == QLatin1String("active") ? l10n().projectActive() : l10n().projectArchived();
    }
    // Pads the text by 10 on each side and 4 above and below. A 40 px wide label in a 14 px high
    // font gives a 60 × 22 pill.
    QSize sizeHint() const override {
        const QFontMetrics metrics(style().font());
        return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 8};
    }

protected:
    // The fill is a rounded rectangle whose radius is half its height, which gives the pill its
    // round ends. Both colours are chosen from the same active test as text().
    void paintEvent(QPaintEvent *) override {
        const Theme &t = currentTheme();
        const bool active = _status == QLatin1String("active");
        const QColor fg = active ? t.status.running : t.colors.onSurfaceVariant;
        const QColor bg = active ? withOpacity(t.status.running, 0.14) : t.colors.surfaceContainerHigh;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        // The half-pixel inset keeps the antialiased edge inside the widget instead of clipping it
        // at the border.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(fg);
        p.setFont(style().font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    // Used both to measure in sizeHint() and to draw in paintEvent(), so the measured width always
    // matches the drawn text.
    TextStyle style() const { return currentTheme().text.labelSmall.withWeight(600); }
    QString _status = QStringLiteral("active");
};

// One job of the project: status dot, agent name and summary, status chip.
class ProjectJobRow : public ProjectTapCard {
public:
    // Starts as "idle" with empty texts until present() fills it. The id is kept so that a tap
    // opens the right job even after the row is reused for a new Job value.
    ProjectJobRow(ProjectDetailScreen *screen, qint64 id) : _screen(screen), _id(id) {
        setObjectName(QStringLiteral("jobRow%1").arg(id));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 12, 12);
        row->setSpacing(12);
        _dot = new StatusDot(QStringLiteral("idle"), 10);
        row->addWidget(_dot, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        _agent = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::onSurface);
        _agent->setObjectName(QStringLiteral("jobAgent"));
        _agent->setStyleFunction([](const Theme &t) { return t.text.bodyMedium.withWeight(600); });
        _agent->setElided(true);
        _summary = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
        _summary->setObjectName(QStringLiteral("jobSummary"));
        _summary->setStyleFunction([](const Theme &) { return monoStyle(11.5); });
        _summary->setElided(true);
        texts->addWidget(_agent);
        texts->addWidget(_summary);
        row->addLayout(texts, 1);
        _chip = new StatusChip(QStringLiteral("idle"));
        row->addWidget(_chip, 0, Qt::AlignVCenter);
    }

    // Sets every part from the job on each call. When the job has no summary, the label is hidden
    // but keeps its old text; a summary that is present is stripped of ANSI escapes before it is
    // shown.
    void present(const Job &job) {
        _dot->setStatus(job.status);
        _agent->setText(jobRowAgentName(job));
        _summary->setVisible(job.summary.has_value());
        if (job.summary) {
            _summary->setText(stripAnsi(*job.summary));
        }
        _chip->setStatus(job.status);
    }

protected:
    // openJob() is private on the screen; ProjectDetailScreen declares this class a friend so the
    // call compiles.
    void tapped() override { _screen->openJob(_id); }

private:
    ProjectDetailScreen *_screen;
    qint64 _id;
    StatusDot *_dot;
    TextLabel *_agent;
    TextLabel *_summary;
    StatusChip *_chip;
};

// The card of the project's ID, description, directory and git URL, each
// shown only when present.
class InfoCard : public Card {
public:
    // The URL value label gets this card as its event filter, so clicks on it reach eventFilter()
    // below. The label texts are filled only by the locale callback.
    explicit InfoCard(std::function<void()> openUrl) : _openUrl(std::move(openUrl)) {
        setObjectName(QStringLiteral("projectInfoCard"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(0);
        auto mono = [](const Theme &) { return monoStyle(13); };
        _slug = addField(column, QStringLiteral("infoId"), mono);
        // An empty style function leaves the description in the label's default bodyMedium style
        // rather than the mono style of the other three fields.
        _description = addField(column, QStringLiteral("infoDescription"), {});
        _directory = addField(column, QStringLiteral("infoDirectory"), mono);
        _url = addField(column, QStringLiteral("infoGitUrl"), mono);
        _url.value->setColor(ColorRole::primary);
        _url.value->setCursor(Qt::PointingHandCursor);
        _url.value->installEventFilter(this);
        onLocaleChange(this, [this] {
            const AppL10n &t = l10n();
            _slug.label->setText(t.projectFieldId());
            _description.label->setText(t.projectFieldDescription());
            _directory.label->setText(t.projectFieldDirectory());
            _url.label->setText(t.projectFieldGitUrl());
        });
    }

    // Shows or hides each field, then makes the last visible field drop its gap so no empty space
    // trails the card. Every gap is first reset to 14, so a field that was last on an earlier call
    // gets its spacing back. For example, with only the ID and directory present, the directory's
    // gap becomes 0 and the ID keeps 14.
    void present(const Project &project) {
        showField(_slug, project.projectSlug);
        showField(_description, project.description);
        showField(_directory, project.projectDirectory);
        showField(_url, project.gitCloneUrl);
        // Without a git URL the last field shown keeps no space below it.
        Field *fields[] = {&_slug, &_description, &_directory, &_url};
        Field *last = nullptr;
        for (Field *f : fields) {
            f->gap->setFixedHeight(14);
            // isVisibleTo(this) judges only the holder's own visibility relative to the card. It
            // still gives the right answer when the card itself is hidden, since render() may hide
            // the card before calling present().
            if (f->holder->isVisibleTo(this)) {
                last = f;
            }
        }
        if (last) {
            last->gap->setFixedHeight(0);
        }
    }
    TextLabel *urlLabel() const { return _url.value; }

protected:
    // Only a left-button release on the URL value opens it; returning true stops the label from
    // handling that release. Everything else goes to Card's handling.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == _url.value && event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            _openUrl();
            return true;
        }
        return Card::eventFilter(watched, event);
    }

private:
    // One row of the card: a holder that is shown or hidden as a whole, the small caption, the
    // value text, and the spacer below it.
    struct Field {
        QWidget *holder = nullptr;
        TextLabel *label = nullptr;
        TextLabel *value = nullptr;
        QWidget *gap = nullptr;
    };

    // Builds the holder with caption, value and a 14 px spacer, and appends it to the column. The
    // value text wraps and can be selected with the mouse; the optional style replaces the value's
    // default style only when it is set.
    Field addField(QVBoxLayout *column, const QString &name, std::function<TextStyle(const Theme &)> style) {
        Field f;
        f.holder = new QWidget(this);
        f.holder->setObjectName(name);
        auto *layout = new QVBoxLayout(f.holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        f.label = new TextLabel(QString(), TextRole::labelSmall, ColorRole::onSurfaceVariant, f.holder);
        f.label->setStyleFunction([](const Theme &t) { return sectionHeaderStyle(t).withSize(11); });
        f.value = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::onSurface, f.holder);
        f.value->setObjectName(name + QStringLiteral("Value"));
        f.value->setWordWrap(true);
        f.value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (style) {
            f.value->setStyleFunction(std::move(style));
        }
        layout->addWidget(f.label);
        layout->addWidget(f.value);
        f.gap = new QWidget(f.holder);
        f.gap->setFixedHeight(14);
        layout->addWidget(f.gap);
        column->addWidget(f.holder);
        return f;
    }

    // Visibility follows whether the value is present, not whether it is empty: an empty string
    // still shows the field with a blank value.
    void showField(Field &field, const std::optional<QString> &value) {
        field.holder->setVisible(value.has_value());
        field.value->setText(value.value_or(QString()));
    }

    std::function<void()> _openUrl;
    Field _slug;
    Field _description;
    Field _directory;
    Field _url;
};

// Stack page indices are fixed by insertion order: outer stack 0 loading, 1 message, 2 content;
// jobs stack 0 loading, 1 error, 2 none, 3 list. render() and renderJobs() switch by these
// numbers, so the order of the addWidget calls must not change.
ProjectDetailScreen::ProjectDetailScreen(AppContext &context, Router &router, qint64 id, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router), _id(id) {
    setObjectName(QStringLiteral("projectDetailScreen"));
    _edit = new IconButton(MaterialIcon::edit);
    _edit->setObjectName(QStringLiteral("actionEdit"));
    _delete = new IconButton(MaterialIcon::delete_outline);
    _delete->setObjectName(QStringLiteral("actionDelete"));
    appBar()->addAction(_edit);
    appBar()->addAction(_delete);
    connect(_edit, &QAbstractButton::clicked, this, &ProjectDetailScreen::showEditDialog);
    connect(_delete, &QAbstractButton::clicked, this, &ProjectDetailScreen::confirmDelete);
    _startJob = new FloatingActionButton(MaterialIcon::play_arrow);
    _startJob->setObjectName(QStringLiteral("projectStartJob"));
    setFloatingActionButton(_startJob);
    connect(_startJob, &QAbstractButton::clicked, this, &ProjectDetailScreen::showCreateJobDialog);

    _states = new QStackedWidget();
    auto *loading = new QWidget();
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new ProgressRing(), 0, Qt::AlignCenter);
    _message = new TextLabel(QString(), TextRole::bodyLarge, ColorRole::onSurfaceVariant);
    _message->setObjectName(QStringLiteral("projectMessage"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setContentsMargins(24, 24, 24, 24);

    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("projectDetailList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 96);
    column->setSpacing(16);
    // The lambda captures this; the card is placed in the screen's own widget tree, so it does not
    // outlive the screen.
    _info = new InfoCard([this] { openGitUrl(); });
    column->addWidget(_info);
    auto *header = new QHBoxLayout();
    _jobsHeader = new TextLabel(QString(), TextRole::titleMedium, ColorRole::onSurface);
    header->addWidget(_jobsHeader, 1);
    _statusPill = new ProjectStatusPill();
    header->addWidget(_statusPill, 0, Qt::AlignVCenter);
    column->addLayout(header);
    _jobStates = new QStackedWidget();
    auto *jobsLoading = new QWidget();
    auto *jobsLoadingLayout = new QVBoxLayout(jobsLoading);
    _jobsLoading = new ProgressRing(32, 3);
    jobsLoadingLayout->addWidget(_jobsLoading, 0, Qt::AlignCenter);
    _jobsError = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::error);
    _jobsError->setObjectName(QStringLiteral("projectJobsLoadError"));
    _jobsError->setWordWrap(true);
    _noJobs = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    _noJobs->setObjectName(QStringLiteral("projectNoJobs"));
    _noJobs->setAlignment(Qt::AlignCenter);
    _noJobs->setWordWrap(true);
    _noJobs->setContentsMargins(0, 32, 0, 32);
    auto *jobsHolder = new QWidget();
    _jobList = new QVBoxLayout(jobsHolder);
    _jobList->setContentsMargins(0, 0, 0, 0);
    _jobList->setSpacing(8);
    _jobStates->addWidget(jobsLoading); // 0
    _jobStates->addWidget(_jobsError);  // 1
    _jobStates->addWidget(_noJobs);     // 2
    _jobStates->addWidget(jobsHolder);  // 3
    column->addWidget(_jobStates);
    column->addStretch(1);
    scroll->setWidget(new MaxWidth(MaxWidth::form, content));

    _states->addWidget(loading);  // 0
    _states->addWidget(_message); // 1
    _states->addWidget(scroll);   // 2
    setBody(_states);

    // Both watches call render(), so a change to the jobs alone also runs the whole render,
    // including the bell-clearing schedule.
    _project = _context.projectDetailProvider().watch(id, [this] { render(); });
    _jobs = _context.projectJobsProvider().watch(id, [this] { render(); });
    onLocaleChange(this, [this] {
        const AppL10n &t = l10n();
        _edit->setToolTip(plainToolTip(t.actionEdit()));
        _delete->setToolTip(plainToolTip(t.actionDelete()));
        _startJob->setLabel(t.projectStartJob());
        _jobsHeader->setText(t.projectJobsHeader());
        _noJobs->setText(t.projectNoJobs());
        render();
    });
}

ProjectDetailScreen::~ProjectDetailScreen() = default;

// Returns a copy only when the state holds a project. Loading, an error and a missing project all
// give nullopt, which is what the dialog openers test.
std::optional<Project> ProjectDetailScreen::project() const {
    const AsyncValue<std::optional<Project>> state = _project.state();
    if (state.hasValue() && state.value()) {
        return *state.value();
    }
    return std::nullopt;
}

// Gives nullptr for an id with no row, since QHash::value default-constructs a missing pointer.
QWidget *ProjectDetailScreen::jobRowFor(qint64 jobId) const { return _jobRows.value(jobId); }

// The three page-level buttons show only for a loaded project. After that the checks run in order:
// an error first, even if a value is also present; then loading; then a missing project. Only the
// last branch renders jobs, so a job update that arrives while the project is still loading
// changes nothing visible.
void ProjectDetailScreen::render() {
    // The bells of this project go the turn after each render; the call
    // changes nothing (and renders nothing) when there are none.
    if (!_clearScheduled) {
        // The flag folds many renders in one event-loop turn into a single deferred clearProject()
        // call. It is reset inside the timer so a later render schedules again.
        _clearScheduled = true;
        QTimer::singleShot(0, this, [this] {
            _clearScheduled = false;
            _context.bellStateProvider().clearProject(_id);
        });
    }
    const AsyncValue<std::optional<Project>> state = _project.state();
    const bool loaded = state.hasValue() && state.value().has_value();
    _edit->setVisible(loaded);
    _delete->setVisible(loaded);
    _startJob->setVisible(loaded);
    if (state.hasError()) {
        appBar()->setTitle(QString());
        _message->setText(l10n().errorWithDetail(state.errorText()));
        _states->setCurrentIndex(1);
        return;
    }
    if (!state.hasValue()) {
        appBar()->setTitle(QString());
        _states->setCurrentIndex(0);
        return;
    }
    if (!state.value()) {
        appBar()->setTitle(QString());
        _message->setText(l10n().projectNotFound());
        _states->setCurrentIndex(1);
        return;
    }
    const Project &project = *state.value();
    appBar()->setTitle(project.name);
    // The card is hidden when the project has nothing for it; present() still runs, so the card's
    // fields are ready if a later render shows it.
    _info->setVisible(hasInfoCard(project));
    _info->present(project);
    _statusPill->setStatus(project.status);
    _states->setCurrentIndex(2);
    renderJobs();
}

// Chooses the jobs page (error, loading, empty, list), then reconciles the rows. For example, with
// rows {1, 2, 3} and a new list [3, 1], rows 3 and 1 are reused and moved to positions 0 and 1,
// and row 2 is deleted.
void ProjectDetailScreen::renderJobs() {
    const AsyncValue<QList<Job>> jobs = _jobs.state();
    if (jobs.hasError()) {
        _jobsError->setText(l10n().projectJobsLoadError(jobs.errorText()));
        _jobStates->setCurrentIndex(1);
        return;
    }
    if (!jobs.hasValue()) {
        _jobStates->setCurrentIndex(0);
        return;
    }
    // An empty list still runs the loop and the cleanup below, so rows left from an earlier list
    // are deleted.
    if (jobs.value().isEmpty()) {
        _jobStates->setCurrentIndex(2);
    } else {
        _jobStates->setCurrentIndex(3);
    }
    // Rows are kept by job id and put in the list's order.
    QHash<qint64, ProjectJobRow *> kept;
    int index = 0;
    for (const Job &job : jobs.value()) {
        // A job without an id cannot be keyed or opened, so it gets no row and does not take a
        // position.
        if (!job.id) {
            continue;
        }
        // take() removes the row from the old map, so whatever is left there after the loop
        // belongs to jobs no longer listed.
        ProjectJobRow *row = _jobRows.take(*job.id);
        if (!row) {
            row = new ProjectJobRow(this, *job.id);
        }
        row->present(job);
        // A row moves only when its position differs, so an unchanged order causes no layout work.
        if (_jobList->indexOf(row) != index) {
            _jobList->removeWidget(row);
            _jobList->insertWidget(index, row);
        }
        // A widget added to an already visible parent stays hidden until shown, which applies to
        // newly created rows.
        row->show();
        kept.insert(*job.id, row);
        ++index;
    }
    // as_const avoids detaching the hash while iterating over it; each leftover row is taken out
    // of the layout before it is deleted.
    for (ProjectJobRow *gone : std::as_const(_jobRows)) {
        _jobList->removeWidget(gone);
        delete gone;
    }
    _jobRows = kept;
}

// Builds the route from the id, so job 42 opens "/jobs/42".
void ProjectDetailScreen::openJob(qint64 jobId) {
    pushLocation(_router, QStringLiteral("/jobs/%1").arg(jobId));
}

// Does nothing while the project is not loaded, when it has no git URL, or when gitUrlToOpen()
// returns no URL for it.
void ProjectDetailScreen::openGitUrl() {
    const std::optional<Project> shown = project();
    if (!shown || !shown->gitCloneUrl) {
        return;
    }
    if (const std::optional<QUrl> url = gitUrlToOpen(*shown->gitCloneUrl)) {
        // Only web addresses leave the application; the answer is not shown.
        openUrl(*url);
    }
}
