#include "features/projects/projects_screen.h"

#include "core/providers/app_context.h"
#include "features/projects/new_project_dialog.h"
#include "features/projects/project_tap_card.h"
#include "features/projects/projects_model.h"
#include "lib/async/errors.h"
#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/sort_labels.h"
#include "shared/theme_controller.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/project_list.h"
#include "shared/widgets/project_sidebar.h"
#include "shared/widgets/pull_to_refresh.h"
#include "shared/widgets/reorderable_column.h"
#include "shared/widgets/themed.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

// One project: folder, name, description or directory, meta line, the
// archived chip and the handle (custom order) or a chevron. The whole card
// is one tap target.
class ProjectCard : public ProjectTapCard {
public:
    ProjectCard(ProjectsScreen *screen, qint64 id) : _screen(screen), _id(id) {
        setObjectName(QStringLiteral("projectCard%1").arg(id));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 12, 14);
        row->setSpacing(14);
        _folder = new IconView(MaterialIcon::folder_open, 24, ColorRole::primary);
        row->addWidget(_folder, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(3);
        _name = new TextLabel(QString(), TextRole::titleSmall, ColorRole::onSurface);
        _name->setObjectName(QStringLiteral("projectName"));
        _name->setElided(true);
        _detail = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
        _detail->setObjectName(QStringLiteral("projectDetail"));
        _detail->setElided(true);
        _meta = new TextLabel(QString(), TextRole::labelSmall, ColorRole::outline);
        _meta->setObjectName(QStringLiteral("projectMeta"));
        _meta->setElided(true);
        texts->addWidget(_name);
        texts->addWidget(_detail);
        texts->addWidget(_meta);
        row->addLayout(texts, 1);
        _archived = new Chip(QString());
        _archived->setObjectName(QStringLiteral("projectArchived"));
        _archived->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(_archived, 0, Qt::AlignVCenter);
        _handle = new IconView(MaterialIcon::drag_handle, 24, ColorRole::outlineVariant);
        _handle->setObjectName(QStringLiteral("dragHandle"));
        _handle->setCursor(Qt::OpenHandCursor);
        row->addWidget(_handle, 0, Qt::AlignVCenter);
        _chevron = new IconView(MaterialIcon::chevron_right, 24, ColorRole::outline);
        _chevron->setObjectName(QStringLiteral("chevron"));
        _chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(_chevron, 0, Qt::AlignVCenter);
        _jobs = _screen->_context.projectJobsProvider().watch(id, [this] { refreshMeta(); });
    }

    void present(const Project &project, bool running, bool custom) {
        // A refresh that changes nothing for this card touches nothing.
        if (_presented && project == _project && running == _running && custom == _custom) {
            return;
        }
        const bool detailChanged = !_presented || project.description != _project.description ||
                                   project.projectDirectory != _project.projectDirectory;
        _presented = true;
        _running = running;
        _custom = custom;
        _project = project;
        const bool active = project.status == QLatin1String("active");
        _folder->setIcon(running ? MaterialIcon::folder : MaterialIcon::folder_open);
        _folder->setColor(active ? ColorRole::primary : ColorRole::outline);
        _name->setText(project.name);
        if (!detailChanged) {
            // The description or directory line stays as it is.
        } else if (project.description) {
            _detail->setStyleFunction({});
            _detail->setRole(TextRole::bodySmall);
            _detail->setText(*project.description);
            _detail->show();
        } else if (project.projectDirectory) {
            _detail->setStyleFunction([](const Theme &) { return monoStyle(11.5); });
            _detail->setText(*project.projectDirectory);
            _detail->show();
        } else {
            _detail->hide();
        }
        _archived->setText(l10n().projectArchived());
        _archived->setVisible(!active);
        _handle->setVisible(custom);
        _chevron->setVisible(!custom);
        refreshMeta();
    }

    void refreshMeta() {
        const AsyncValue<QList<Job>> jobs = _jobs.state();
        std::optional<qsizetype> count;
        if (jobs.status() == AsyncValue<QList<Job>>::Status::Data) {
            count = jobs.value().size();
        }
        _meta->setText(projectMetaLine(l10n(), count, _project.updatedAt, Timestamp::now()));
    }

    QWidget *handle() const { return _handle; }
    // The next present() renders in full (texts of another language).
    void forget() { _presented = false; }

protected:
    void tapped() override { _screen->openProject(_id); }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            _screen->openProject(_id);
            return;
        }
        ProjectTapCard::keyPressEvent(event);
    }

private:
    ProjectsScreen *_screen;
    qint64 _id;
    Project _project;
    IconView *_folder;
    TextLabel *_name;
    TextLabel *_detail;
    TextLabel *_meta;
    Chip *_archived;
    IconView *_handle;
    IconView *_chevron;
    Watch<QList<Job>> _jobs;
    bool _presented = false;
    bool _running = false;
    bool _custom = false;
};

ProjectsScreen::ProjectsScreen(AppContext &context, Router &router, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router) {
    setObjectName(QStringLiteral("projectsScreen"));
    _sortButton = new PopupMenuButton(MaterialIcon::sort);
    _sortButton->setObjectName(QStringLiteral("sortMenu"));
    _sortButton->menu()->setRadio(true);
    appBar()->addAction(_sortButton);
    connect(_sortButton->menu(), &PopupMenu::triggered, this,
            [this](int, const QVariant &value) { onSortChosen(static_cast<ProjectSort>(value.toInt())); });

    _add = new FloatingActionButton(MaterialIcon::add);
    _add->setObjectName(QStringLiteral("newProject"));
    setFloatingActionButton(_add);
    connect(_add, &QAbstractButton::clicked, this,
            [this] { showNewProjectDialog(OverlayHost::of(this), _context, _router); });

    _states = new QStackedWidget();
    auto *loading = new QWidget();
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new ProgressRing(), 0, Qt::AlignCenter);
    _errorLabel = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::error);
    _errorLabel->setObjectName(QStringLiteral("projectsError"));
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setWordWrap(true);
    _errorLabel->setContentsMargins(24, 24, 24, 24);
    _empty = new EmptyState(MaterialIcon::folder_open, QString(), QString());
    _empty->setObjectName(QStringLiteral("projectsEmpty"));

    _scroll = new QScrollArea();
    _scroll->setObjectName(QStringLiteral("projectsList"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    auto *content = new QWidget();
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 16, 16, 88);
    _column = new ReorderableColumn();
    contentLayout->addWidget(_column);
    contentLayout->addStretch(1);
    _scroll->setWidget(new MaxWidth(MaxWidth::list, content));
    _pull = new PullToRefresh(_scroll);
    _pull->setOnRefresh([this]() -> QCoro::Task<void> {
        // The reload runs on its own; the indicator goes at once.
        _context.projectListProvider().invalidate();
        co_return;
    });
    connect(_column, &ReorderableColumn::reorderRequested, this, &ProjectsScreen::onReorder);

    // In the order of ProjectListPage.
    _states->addWidget(loading);
    _states->addWidget(_errorLabel);
    _states->addWidget(_empty);
    _states->addWidget(_pull);
    setBody(_states);

    _list.watch(_context, [this] { render(); });
    onLocaleChange(this, [this] { retranslate(); });
}

ProjectsScreen::~ProjectsScreen() {
    // The cards' watches go before the context's families they hold.
    qDeleteAll(_cards);
    _cards.clear();
}

void ProjectsScreen::retranslate() {
    const AppL10n &t = l10n();
    appBar()->setTitle(t.navProjects());
    _sortButton->setToolTip(plainToolTip(t.sortTooltip()));
    _add->setToolTip(plainToolTip(t.newProject()));
    _empty->setTitle(t.projectsEmptyTitle());
    _empty->setMessage(t.projectsEmptyMessage());
    for (ProjectCard *card : std::as_const(_cards)) {
        card->forget();
    }
    render();
}

void ProjectsScreen::renderMenu(ProjectSort sort) {
    QList<PopupMenuItem> items;
    int current = 0;
    for (ProjectSort option : kAllProjectSorts) {
        if (option == sort) {
            current = static_cast<int>(items.size());
        }
        items.append({sortLabel(option, l10n()), static_cast<int>(option), std::nullopt,
                      QStringLiteral("sort_") + projectSortName(option)});
    }
    _sortButton->menu()->setItems(items);
    _sortButton->menu()->setCurrentIndex(current);
}

QList<qint64> ProjectsScreen::shownIds() const { return projectIdsIn(_column); }

QWidget *ProjectsScreen::cardFor(qint64 projectId) const { return _cards.value(projectId); }

void ProjectsScreen::render() {
    const ProjectSort sort = _list.sort();
    renderMenu(sort);
    if (_column->isDragging()) {
        _renderPending = true;
        return;
    }
    _renderPending = false;
    const AsyncValue<QList<Project>> projects = _list.projects();
    const ProjectListPage page = projectListPage(projects);
    if (page == ProjectListPage::error) {
        _errorLabel->setText(l10n().errorWithDetail(projects.errorText()));
    }
    _states->setCurrentIndex(static_cast<int>(page));
    if (page == ProjectListPage::error || page == ProjectListPage::loading) {
        return;
    }
    const QSet<qint64> running = _list.runningProjects();
    const QList<Project> sorted = _list.sorted();
    const bool custom = sort == ProjectSort::custom;
    const bool sameOrder = placeProjectRows(
        _column, _cards, sorted, [this](qint64 id) { return new ProjectCard(this, id); },
        [&](ProjectCard *card, const Project &project) { card->present(project, running.contains(*project.id), custom); });
    if (!sameOrder || custom != (_shownSort == ProjectSort::custom)) {
        _column->setSpacing(custom ? 8 : 12);
    }
    _shownSort = sort;
    _column->setReorderEnabled(custom);
    _pull->setRefreshEnabled(!custom);
    _shown = sorted;
}

void ProjectsScreen::onSortChosen(ProjectSort chosen) {
    const AsyncValue<QList<Project>> projects = _list.projects();
    const std::optional<QList<qint64>> seed =
        seedCustomOrder(chosen, _list.sort(), _list.customOrder(),
                        projects.hasValue() ? std::optional(projects.value()) : std::nullopt, _list.lastConnected());
    _writeOrder(seed, chosen);
}

void ProjectsScreen::onReorder(int oldIndex, int newIndex) {
    _writeOrder(reorderedProjectIds(_shown, oldIndex, newIndex), std::nullopt);
    if (_renderPending) {
        render();
    }
}

QCoro::Task<void> ProjectsScreen::_writeOrder(std::optional<QList<qint64>> order, std::optional<ProjectSort> sort) {
    QPointer<ProjectsScreen> self(this);
    AppContext &context = _context;
    std::optional<QString> failure;
    try {
        if (order) {
            QCoro::Task<void> write = context.projectCustomOrderProvider().set(*order);
            co_await std::move(write);
        }
        if (sort) {
            QCoro::Task<void> write = context.projectSortProvider().set(*sort);
            co_await std::move(write);
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || !failure) {
        co_return;
    }
    showNotice(this, l10n().errorWithDetail(*failure));
    // The column may already show the moved card: back to the stored order.
    render();
}

void ProjectsScreen::openProject(qint64 projectId) {
    pushLocation(_router, QStringLiteral("/projects/%1").arg(projectId));
}
