/*
 * Shows the projects as cards, with loading, error and empty pages, a sort menu, a button for a
 * new project, pull to refresh and drag reordering under the custom sort. The list watch calls
 * render, which rebuilds the card rows from the sorted projects. Job counts come from per-project
 * job watches that followJobsNearView keeps only for the cards near the viewport; their changes
 * reach render through the queued scheduleRender. Sort choices and drag moves are stored by
 * _writeOrder, which shows a notice and re-renders when a write fails.
 */
#include "features/projects/projects_screen.h"

#include "core/providers/app_context.h"
#include "features/projects/new_project_dialog.h"
#include "features/projects/projects_model.h"
#include "lib/async/errors.h"
#include "lib/router/router.h"
#include "shared/format.h"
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
#include "shared/widgets/record_list.h"
#include "shared/widgets/themed.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

using ProjectCardModel = RecordListModel<ProjectCardRow>;

// One project: folder, name, description or directory, meta line, the
// archived chip and the handle (custom order) or a chevron. The whole card
// is one tap target.
class ProjectCardDelegate : public RecordRowDelegate {
public:
    // One size serves the folder, the drag handle and the chevron.
    static constexpr int iconSize = 24;

    explicit ProjectCardDelegate(QObject *parent) : RecordRowDelegate(parent) {
        // The bottom padding is much larger than the others, so space stays free under the last
        // card.
        setListPadding(QMargins(16, 16, 16, 88));
        setMaxWidth(MaxWidth::list);
        setRowRadius(Theme::cardRadius);
    }

    static TextStyle nameStyle(const Theme &t) { return t.text.titleSmall.withColor(t.colors.onSurface); }
    static TextStyle detailStyle(const Theme &t, bool path) {
        return path ? monoStyle(11.5, t.colors.onSurfaceVariant) : t.text.bodySmall.withColor(t.colors.onSurfaceVariant);
    }
    static TextStyle metaStyle(const Theme &t) { return t.text.labelSmall.withColor(t.colors.outline); }

    int rowHeight(const QModelIndex &index) const override {
        const ProjectCardRow &row = ProjectCardModel::rowOf(index);
        const Theme &t = currentTheme();
        // Must match paintRow's layout: 14 above, the name, a 3-pixel gap, the meta line and 14
        // below. With a 20-pixel name and a 16-pixel meta line this gives 67; a detail line adds
        // its height plus another 3.
        int h = 14 + lineHeight(nameStyle(t)) + 3 + lineHeight(metaStyle(t)) + 14;
        if (!row.detail.isEmpty()) {
            h += lineHeight(detailStyle(t, row.detailIsPath)) + 3;
        }
        return h;
    }

    static QRect trailingRect(const QRect &card) {
        // QRect::right() is left + width - 1, so the +1 puts the icon's right edge exactly 12
        // pixels inside the card; vertically it is centred.
        return QRect(card.right() - 12 - iconSize + 1, card.top() + (card.height() - iconSize) / 2, iconSize, iconSize);
    }

    QList<RecordRowPart> parts(const RecordRowContext &row) const override {
        if (!row.reorderable) {
            return {};
        }
        // The handle's hit area is the icon grown by 8 on each side, 40 by 40. Rows that cannot be
        // reordered have no parts, so a press anywhere is a card tap.
        return {{handlePart, trailingRect(row.rect).adjusted(-8, -8, 8, 8)}};
    }

    void paintRow(QPainter &p, const RecordRowContext &row) const override {
        const ProjectCardRow &project = ProjectCardModel::rowOf(row.index);
        const Theme &t = currentTheme();
        const QRect r = row.rect;
        p.setPen(Qt::NoPen);
        p.setBrush(t.cardColor());
        // The half-pixel inset keeps the antialiased edge inside the row rectangle.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), Theme::cardRadius, Theme::cardRadius);
        drawRowLayer(p, row, Theme::cardRadius, RowLayer::card);

        // A running project shows the closed folder; only an active project gets the primary
        // colour.
        drawIcon(p, project.running ? MaterialIcon::folder : MaterialIcon::folder_open,
                 QRectF(r.left() + 16, r.top() + 14, iconSize, iconSize), iconSize,
                 project.active ? t.colors.primary : t.colors.outline);
        const QRect trailing = trailingRect(r);
        if (row.reorderable) {
            drawIcon(p, MaterialIcon::drag_handle, trailing, iconSize, t.colors.outlineVariant);
        } else {
            drawIcon(p, MaterialIcon::chevron_right, trailing, iconSize, t.colors.outline);
        }
        // The text stops 14 pixels before the trailing icon, or before the archived chip when one
        // is drawn.
        int textRight = trailing.left() - 14;
        if (!project.active) {
            const QString archived = l10n().projectArchived();
            const QSize size = chipSize(archived, t.chipLabel());
            const QRect chip(textRight - size.width() + 1, r.top() + (r.height() - size.height()) / 2, size.width(),
                             size.height());
            drawChip(p, chip, archived, t.chipLabel(), t.chipBackground(), t.colors.onSurfaceVariant);
            textRight = chip.left() - 14;
        }
        const int textLeft = r.left() + 16 + iconSize + 14;
        // Plus one because textRight is an inclusive coordinate.
        const int width = textRight - textLeft + 1;
        int y = r.top() + 14;
        const TextStyle name = nameStyle(t);
        drawElidedText(p, QRect(textLeft, y, width, lineHeight(name)), name, *name.color, project.name);
        y += lineHeight(name) + 3;
        if (!project.detail.isEmpty()) {
            const TextStyle detail = detailStyle(t, project.detailIsPath);
            drawElidedText(p, QRect(textLeft, y, width, lineHeight(detail)), detail, *detail.color, project.detail);
            y += lineHeight(detail) + 3;
        }
        const TextStyle meta = metaStyle(t);
        drawElidedText(p, QRect(textLeft, y, width, lineHeight(meta)), meta, *meta.color, project.meta);
    }
};

ProjectsScreen::ProjectsScreen(AppContext &context, Router &router, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router) {
    setObjectName(QStringLiteral("projectsScreen"));
    _sortButton = new PopupMenuButton(MaterialIcon::sort);
    _sortButton->setObjectName(QStringLiteral("sortMenu"));
    _sortButton->menu()->setRadio(true);
    appBar()->addAction(_sortButton);
    // The item's value is the enum's integer that renderMenu stores, cast back here.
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

    _view = new RecordListView();
    _view->setObjectName(QStringLiteral("projectsList"));
    // Rows are keyed by project id, which the model uses to find rows and list the shown ids.
    _model = new ProjectCardModel([](const ProjectCardRow &row) { return row.id; }, _view);
    _model->setTextOf([](const ProjectCardRow &row) { return row.name; });
    _delegate = new ProjectCardDelegate(_view);
    _view->setRecordDelegate(_delegate);
    _view->setModel(_model);
    connect(_view, &RecordListView::rowActivated, this, &ProjectsScreen::openProject);
    _pull = new PullToRefresh(_view);
    _pull->setOnRefresh([this]() -> QCoro::Task<void> {
        // The reload runs on its own; the indicator goes at once.
        _context.projectListProvider().invalidate();
        co_return;
    });
    connect(_view, &RecordListView::reorderRequested, this, &ProjectsScreen::onReorder);
    // Scrolling changes which cards are near view; the request is queued, so a burst of scroll
    // steps re-evaluates only once.
    connect(_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleFollowJobs(); });
    // Lets eventFilter see viewport resizes, since the viewport's height decides which cards count
    // as near.
    _view->viewport()->installEventFilter(this);

    // In the order of ProjectListPage.
    _states->addWidget(loading);
    _states->addWidget(_errorLabel);
    _states->addWidget(_empty);
    // render turns the page value directly into the stack index, so changing the order of these
    // pages would show the wrong one.
    _states->addWidget(_pull);
    setBody(_states);

    _list.watch(_context, [this] { render(); });
    onLocaleChange(this, [this] { retranslate(); });
}

ProjectsScreen::~ProjectsScreen() = default;

bool ProjectsScreen::eventFilter(QObject *watched, QEvent *event) {
    // Only the viewport's resize matters here; the event is still passed on unchanged.
    if (watched == _view->viewport() && event->type() == QEvent::Resize) {
        scheduleFollowJobs();
    }
    return PageScaffold::eventFilter(watched, event);
}

void ProjectsScreen::retranslate() {
    const AppL10n &t = l10n();
    appBar()->setTitle(t.navProjects());
    _sortButton->setToolTip(plainToolTip(t.sortTooltip()));
    _add->setToolTip(plainToolTip(t.newProject()));
    _empty->setTitle(t.projectsEmptyTitle());
    _empty->setMessage(t.projectsEmptyMessage());
    // render rebuilds the menu labels and the meta lines in the new language; the repaint picks up
    // texts the delegate paints itself, such as the archived chip.
    render();
    _view->viewport()->update();
}

void ProjectsScreen::renderMenu(ProjectSort sort) {
    QList<PopupMenuItem> items;
    // Stays 0 when the sort is not among kAllProjectSorts, so the first item is marked.
    int current = 0;
    for (ProjectSort option : kAllProjectSorts) {
        if (option == sort) {
            current = static_cast<int>(items.size());
        }
        // Each item's object name is "sort_" followed by the sort's name.
        items.append({sortLabel(option, l10n()), static_cast<int>(option), std::nullopt,
                      QStringLiteral("sort_") + projectSortName(option)});
    }
    _sortButton->menu()->setItems(items);
    _sortButton->menu()->setCurrentIndex(current);
}

QList<qint64> ProjectsScreen::shownIds() const { return _model->ids(); }

const ProjectCardRow *ProjectsScreen::rowFor(qint64 projectId) const { return _model->find(projectId); }

void ProjectsScreen::scheduleRender() {
    // Coalesces: any number of job watch updates within one event loop turn lead to a single
    // render. The flag is cleared before rendering, so an update during the render queues another.
    if (_renderQueued) {
        return;
    }
    _renderQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _renderQueued = false;
            render();
        },
        Qt::QueuedConnection);
}

void ProjectsScreen::scheduleFollowJobs() {
    // Same coalescing as scheduleRender, for rebuilding the job watches.
    if (_followQueued) {
        return;
    }
    _followQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _followQueued = false;
            followJobsNearView();
        },
        Qt::QueuedConnection);
}

void ProjectsScreen::followJobsNearView() {
    // Only while the list page shows; on the other pages the existing watches stay as they are.
    if (_states->currentWidget() != _pull) {
        return;
    }
    std::unordered_map<qint64, Watch<QList<Job>>> kept;
    size_t carried = 0;
    // Watches for ids still near view are moved over, new ids get a fresh watch, and every watch
    // no longer listed is dropped when _jobs is replaced.
    for (const qint64 id : _view->idsNearView(_view->viewport()->height())) {
        auto found = _jobs.find(id);
        if (found != _jobs.end()) {
            kept.emplace(id, std::move(found->second));
            ++carried;
        } else if (!kept.count(id)) {
            kept.emplace(id, _context.projectJobsProvider().watch(id, [this] { scheduleRender(); }));
        }
    }
    // True when an old watch was dropped or a new one made. Example: old {1, 2, 3} and near {2, 3,
    // 4} carry 2 of 3, so it is true.
    const bool changed = carried != _jobs.size() || kept.size() != carried;
    _jobs = std::move(kept);
    // A count already loaded (another screen follows the same project) shows
    // at once, the others with their loads; a card far out of view loses its
    // count until it comes near again.
    if (changed) {
        scheduleRender();
    }
}

void ProjectsScreen::render() {
    const ProjectSort sort = _list.sort();
    // The menu is updated before the drag check, so it shows the current sort even during a drag.
    renderMenu(sort);
    if (_view->isDragging()) {
        // During a drag, new records would replace the rows under the dragged card; onReorder runs
        // the deferred render once the drop is handled.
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
    // The time now as the instant it is: each card's age is counted from it.
    const Timestamp now = Timestamp::now().toUtc();
    QList<ProjectCardRow> rows;
    rows.reserve(sorted.size());
    QHash<QPair<qint64, qint64>, QString> metas;
    for (const Project &project : sorted) {
        // A project without an id has no key for a row and is left out.
        if (!project.id) {
            continue;
        }
        ProjectCardRow row;
        row.id = *project.id;
        row.name = project.name;
        // A description wins over the directory; only a directory is marked as a path, which the
        // delegate draws in a monospace style.
        if (project.description) {
            row.detail = *project.description;
        } else if (project.projectDirectory) {
            row.detail = *project.projectDirectory;
            row.detailIsPath = true;
        }
        // The count stays unknown when the project is not followed or its jobs have not loaded,
        // and the meta line then omits it.
        std::optional<qsizetype> count;
        if (auto found = _jobs.find(row.id); found != _jobs.end()) {
            const AsyncValue<QList<Job>> jobs = found->second.state();
            if (jobs.status() == AsyncValue<QList<Job>>::Status::Data) {
                count = jobs.value().size();
            }
        }
        // The line reads the same for the same count and step of age.
        const QPair<qint64, qint64> metaKey(count.value_or(-1), relativeTimeStep(project.updatedAt, now));
        // -1 stands for an unknown count. Cards with the same key share one string, so ten cards
        // with no count and the same age step compute projectMetaLine once.
        auto meta = metas.constFind(metaKey);
        if (meta == metas.cend()) {
            meta = metas.insert(metaKey, projectMetaLine(l10n(), count, project.updatedAt, now));
        }
        row.meta = *meta;
        // Any status other than "active" counts as archived and draws the chip.
        row.active = project.status == QLatin1String("active");
        row.running = running.contains(row.id);
        rows.append(row);
    }
    // Only when switching between custom and another sort, or on the first render, are the gap
    // changed and every row laid out again.
    if (custom != (_shownSort == ProjectSort::custom) || !_shownSort) {
        _delegate->setRowGap(custom ? 8 : 12);
        _view->doItemsLayout();
    }
    _model->setRecords(rows);
    _shownSort = sort;
    // Dragging is possible only under the custom sort, and pull to refresh only under the other
    // sorts.
    _view->setReorderEnabled(custom);
    _pull->setRefreshEnabled(!custom);
    // onReorder maps the drag's indices through this list.
    _shown = sorted;
    // The rows may have moved, so the set of cards near view is checked again.
    scheduleFollowJobs();
}

void ProjectsScreen::onSortChosen(ProjectSort chosen) {
    const AsyncValue<QList<Project>> projects = _list.projects();
    // The seed uses the loaded projects only when the list holds a value.
    const std::optional<QList<qint64>> seed =
        seedCustomOrder(chosen, _list.sort(), _list.customOrder(),
                        projects.hasValue() ? std::optional(projects.value()) : std::nullopt, _list.lastConnected());
    // The task is not awaited; the writes run on their own and report a failure themselves.
    _writeOrder(seed, chosen);
}

void ProjectsScreen::onReorder(int oldIndex, int newIndex) {
    // Only the order is written here; a render held back during the drag runs right after.
    _writeOrder(reorderedProjectIds(_shown, oldIndex, newIndex), std::nullopt);
    if (_renderPending) {
        render();
    }
}

QCoro::Task<void> ProjectsScreen::_writeOrder(std::optional<QList<qint64>> order, std::optional<ProjectSort> sort) {
    // The screen may be destroyed while a write waits, so it is checked through the QPointer and
    // the context is kept in a local reference.
    QPointer<ProjectsScreen> self(this);
    AppContext &context = _context;
    std::optional<QString> failure;
    try {
        if (order) {
            // The order is written before the sort, so choosing custom stores the seeded order
            // before the sort switches; a failure stops the rest.
            QCoro::Task<void> write = context.projectCustomOrderProvider().set(*order);
            co_await std::move(write);
        }
        if (sort) {
            QCoro::Task<void> write = context.projectSortProvider().set(*sort);
            co_await std::move(write);
        }
    } catch (...) {
        // Any exception becomes text, and the remaining write is skipped.
        failure = errorText(std::current_exception());
    }
    // Nothing is shown on success or when the screen is gone.
    if (!self || !failure) {
        co_return;
    }
    showNotice(this, l10n().errorWithDetail(*failure));
    // The list may already show the moved card: back to the stored order.
    render();
}

void ProjectsScreen::openProject(qint64 projectId) {
    // Opens the detail page under the project's id, e.g. "/projects/12".
    pushLocation(_router, QStringLiteral("/projects/%1").arg(projectId));
}
