/*
 * Builds the wide window's sidebar: four navigation rows that follow the router's location, a
 * stack that switches between a spinner, an error text, an empty text and the project list, and a
 * tile that opens the new project sheet. render() rebuilds the list rows from ProjectListWatch
 * after any watched provider changes, and holds off while a drag runs. A finished drag goes
 * through reorderedProjectIds to the custom-order provider without blocking; a failed write brings
 * back the stored order. Activating a project reads its jobs, then pushes the newest job's page or
 * the project page.
 */
#include "shared/widgets/project_sidebar.h"

#include "core/providers/app_context.h"
#include "lib/async/errors.h"
#include "lib/router/router.h"
#include "shared/animations.h"
#include "shared/paint_cache.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/project_list.h"
#include "shared/widgets/record_list.h"
#include "shared/widgets/scaffold_with_nav.h"
#include "shared/widgets/themed.h"

#include <QAbstractButton>
#include <QDebug>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <qcoro/qcorofuture.h>

namespace {

// One destination: icon and label; the selected row's background fades in
// over 200 ms.
class SidebarNavRow : public QAbstractButton {
public:
    // The fade animates _selectedness between 0 and 1 and repaints on every step; paintEvent
    // blends the background and colours by that value.
    SidebarNavRow(MaterialIcon icon, QWidget *parent) : QAbstractButton(parent), _icon(icon) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(44);
        _fade.setEasingCurve(QEasingCurve::InOutCubic);
        connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _selectedness = v.toDouble();
            update();
        });
        onThemeChange(this, [this] { update(); });
    }

    // Setting the state it already has returns here, so a repeated call does not restart a running
    // fade.
    void setSelected(bool selected) {
        if (selected == _selected) {
            return;
        }
        _selected = selected;
        // When the duration comes back as 0 the row jumps to its end state without starting the
        // animation.
        const int ms = animations::duration(200);
        _fade.stop();
        if (ms == 0) {
            _selectedness = selected ? 1.0 : 0.0;
            update();
            return;
        }
        _fade.setDuration(ms);
        // The fade starts from the current value, so a reversal midway (say at 0.4) runs back from
        // 0.4 instead of jumping to the far end first.
        _fade.setStartValue(_selectedness);
        _fade.setEndValue(selected ? 1.0 : 0.0);
        _fade.start();
    }
    bool isSelected() const { return _selected; }

protected:
    void enterEvent(QEnterEvent *) override {
        _hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override {
        _hovered = false;
        update();
    }
    // The row looks the same with and without the focus unless the ring
    // shows (the rows are in no button group, whose focus rules the base
    // class would keep). The window's activation gives the first row the
    // focus right after the first picture, and a repaint then would wait
    // for the X server to finish reading that picture.
    void focusInEvent(QFocusEvent *) override {
        if (showsFocusRing(this)) {
            update();
        }
    }
    void paintEvent(QPaintEvent *) override {
        const Theme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The hover tint is skipped on the selected row, whose own background covers it.
        if (_hovered && !_selected) {
            p.setBrush(withOpacity(t.colors.onSurface, 0.06));
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        // The selected background's opacity follows the fade, so it is invisible at 0 and full at
        // 1.
        if (_selectedness > 0) {
            p.setBrush(withOpacity(t.colors.secondaryContainer, _selectedness));
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        // The icon and label colour moves from the plain colour to the selected one by the same
        // fraction as the background.
        const QColor fg = lerpColor(t.colors.onSurfaceVariant, t.colors.onSecondaryContainer, _selectedness);
        p.setFont(materialIconFont(20));
        p.setPen(fg);
        // Painted on every frame of the selection's fade: the lines are laid
        // out once.
        paint_cache::drawLine(p, QRectF(14, (height() - 20) / 2.0, 20, 20), Qt::AlignCenter, materialIconText(_icon));
        const QFont font = t.text.labelLarge.font();
        p.setFont(font);
        // 48 px: a 14 px margin, the 20 px icon and a 14 px gap. A 12 px right margin leaves a 240
        // px row with 180 px for the label, elided when longer.
        const int textLeft = 14 + 20 + 14;
        const int textWidth = width() - textLeft - 12;
        paint_cache::drawLine(p, QRect(textLeft, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                              paint_cache::elided(font, text(), textWidth));
        if (showsFocusRing(this)) {
            paintFocusRing(p, QRectF(rect()), 10, t);
        }
    }

private:
    MaterialIcon _icon;
    QVariantAnimation _fade;
    double _selectedness = 0;
    bool _selected = false;
    bool _hovered = false;
};

} // namespace

// What a project row shows.
struct SidebarProjectRow {
    // The id keys the row in the model; rows compare equal only when all four fields match.
    qint64 id = 0;
    QString name;
    bool active = true;
    bool running = false;
    bool operator==(const SidebarProjectRow &) const = default;
};

namespace {

using SidebarModel = RecordListModel<SidebarProjectRow>;

// Archived projects draw their name in the dimmer variant colour.
TextStyle sidebarTitleStyle(const Theme &t, bool active) {
    return t.text.bodyMedium.withWeight(500).withColor(active ? t.colors.onSurface : t.colors.onSurfaceVariant);
}
TextStyle sidebarSubtitleStyle(const Theme &t) { return t.text.bodySmall.withSize(11).withColor(t.colors.outline); }

// A project row: folder, name (and "Archived" below it for a project that is
// not active), and the drag handle in the custom order.
class SidebarProjectDelegate : public RecordRowDelegate {
public:
    static constexpr int padding = 12;
    static constexpr int folderSize = 18;
    static constexpr int handleSize = 20;

    explicit SidebarProjectDelegate(QObject *parent) : RecordRowDelegate(parent) {
        setListPadding(QMargins(8, 0, 8, 8));
        setRowGap(2);
        setRowRadius(10);
    }

    // Archived rows are 8 px taller to hold the second "Archived" line.
    int rowHeight(const QModelIndex &index) const override { return SidebarModel::rowOf(index).active ? 40 : 48; }

    // A square of handleSize at the right, padding pixels in, centred vertically; +1 because
    // QRect::right() is left + width - 1. For a row at x 8, width 200 (right 207): x = 207 - 12 -
    // 20 + 1 = 176, so the handle spans 176 to 195.
    static QRect handleRect(const QRect &row) {
        return QRect(row.right() - padding - handleSize + 1, row.top() + (row.height() - handleSize) / 2, handleSize,
                     handleSize);
    }

    // The handle is a drag target only in the custom order; its hit area grows 6 px on each side,
    // 20 px to 32 px.
    QList<RecordRowPart> parts(const RecordRowContext &row) const override {
        if (!row.reorderable) {
            return {};
        }
        return {{handlePart, handleRect(row.rect).adjusted(-6, -6, 6, 6)}};
    }

    void paintRow(QPainter &p, const RecordRowContext &row) const override {
        const SidebarProjectRow &project = SidebarModel::rowOf(row.index);
        const Theme &t = currentTheme();
        drawRowLayer(p, row, 10, RowLayer::tile);
        const QRect r = row.rect;
        // Running projects take the primary colour, active ones the variant colour, archived ones
        // the faint outline variant.
        QColor folderColor = project.running ? t.colors.primary
                                             : (project.active ? t.colors.onSurfaceVariant : t.colors.outlineVariant);
        drawIcon(p, project.running ? MaterialIcon::folder : MaterialIcon::folder_open,
                 QRectF(r.left() + padding, r.top() + (r.height() - folderSize) / 2.0, folderSize, folderSize),
                 folderSize, folderColor);
        // Text starts after the left padding, the 18 px folder and a 12 px gap; with a handle it
        // stops 12 px before the handle.
        const int textLeft = r.left() + padding + folderSize + 12;
        int textRight = r.right() - padding;
        if (row.reorderable) {
            const QRect handle = handleRect(r);
            drawIcon(p, MaterialIcon::drag_handle, handle, handleSize, t.colors.outline);
            textRight = handle.left() - 12;
        }
        // +1 turns the inclusive right edge back into a width.
        drawTitleLines(p, QRect(textLeft, r.top(), textRight - textLeft + 1, r.height()),
                       sidebarTitleStyle(t, project.active), project.name, sidebarSubtitleStyle(t),
                       project.active ? QString() : l10n().projectArchived());
    }
};

} // namespace

// Example: [A, B, C, D] with old 0, new 3 takes A out ([B, C, D]) and inserts it at 2, giving [B,
// C, A, D]; new 4 (the end) gives [B, C, D, A]. Projects without an id are left out of the
// returned ids.
QList<qint64> reorderedProjectIds(const QList<Project> &displayed, int oldIndex, int newIndex) {
    QList<Project> moved = displayed;
    const int count = static_cast<int>(moved.size());
    if (oldIndex >= 0 && oldIndex < count && newIndex >= 0 && newIndex <= count) {
        const Project project = moved.takeAt(oldIndex);
        moved.insert(oldIndex < newIndex ? newIndex - 1 : newIndex, project);
    }
    QList<qint64> ids;
    ids.reserve(moved.size());
    for (const Project &project : moved) {
        if (project.id) {
            ids.append(*project.id);
        }
    }
    return ids;
}

// Only the first job is examined: if it has no id the tile leads to the project page, even when
// later jobs have ids.
QString sidebarTarget(const QList<Job> &jobs, qint64 projectId) {
    if (!jobs.isEmpty() && jobs.first().id) {
        return QStringLiteral("/jobs/%1").arg(*jobs.first().id);
    }
    return QStringLiteral("/projects/%1").arg(projectId);
}

ProjectSidebar::ProjectSidebar(AppContext &context, Router &router, OverlayHost *overlays,
                               NewProjectOpener openNewProject, QWidget *parent)
    : QWidget(parent), _context(context), _router(router), _overlays(overlays),
      _openNewProject(std::move(openNewProject)) {
    setObjectName(QStringLiteral("sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 8);
    column->setSpacing(0);

    auto *nav = new QVBoxLayout();
    nav->setContentsMargins(12, 0, 12, 8);
    nav->setSpacing(2);
    // The loop index is both the row's position and the tab index passed to select(), so rows and
    // navTabs() entries stay in the same order.
    for (int i = 0; i < 4; ++i) {
        auto *row = new SidebarNavRow(navTabs()[i].icon, this);
        row->setObjectName(QStringLiteral("sidebarNav%1").arg(i));
        nav->addWidget(row);
        _navRows.append(row);
        connect(row, &QAbstractButton::clicked, this, [this, i] { select(i); });
    }
    column->addLayout(nav);
    column->addWidget(new Divider(Qt::Horizontal, this));

    _header = new TextLabel(QString(), TextRole::labelSmall, ColorRole::onSurfaceVariant, this);
    _header->setStyleFunction([](const Theme &t) { return sectionHeaderStyle(t); });
    _header->setContentsMargins(24, 16, 24, 8);
    column->addWidget(_header);

    _states = new QStackedWidget(this);
    auto *loading = new QWidget();
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new ProgressRing(32, 3), 0, Qt::AlignCenter);
    _errorLabel = new TextLabel(QString(), TextRole::bodySmall, ColorRole::error);
    _errorLabel->setObjectName(QStringLiteral("sidebarProjectsLoadError"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setContentsMargins(24, 8, 24, 8);
    _errorLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _emptyLabel = new TextLabel(QString(), TextRole::bodySmall, ColorRole::outline);
    _emptyLabel->setObjectName(QStringLiteral("projectsEmptyTitle"));
    _emptyLabel->setWordWrap(true);
    _emptyLabel->setContentsMargins(24, 8, 24, 8);
    _emptyLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _view = new RecordListView();
    _view->setObjectName(QStringLiteral("sidebarProjectList"));
    // Rows are keyed by project id; the text function gives each row its project name.
    _model = new RecordListModel<SidebarProjectRow>([](const SidebarProjectRow &row) { return row.id; }, _view);
    _model->setTextOf([](const SidebarProjectRow &row) { return row.name; });
    _view->setRecordDelegate(new SidebarProjectDelegate(_view));
    _view->setModel(_model);
    connect(_view, &RecordListView::rowActivated, this, [this](qint64 id) { _open(id); });
    // In the order of ProjectListPage.
    _states->addWidget(loading);
    _states->addWidget(_errorLabel);
    _states->addWidget(_emptyLabel);
    _states->addWidget(_view);
    column->addWidget(_states, 1);
    connect(_view, &RecordListView::reorderRequested, this, &ProjectSidebar::onReorder);

    column->addWidget(new Divider(Qt::Horizontal, this));
    _newProjectRow = new ListTile();
    _newProjectRow->setObjectName(QStringLiteral("newProject"));
    _newProjectRow->setDense(true);
    _newProjectRow->setClickable(true);
    _newProjectRow->setRadius(10);
    _newProjectRow->setLeadingIcon(MaterialIcon::add, ColorRole::onSurfaceVariant, 20);
    _newProjectRow->setTitleColor(ColorRole::onSurfaceVariant);
    auto *rowHolder = new QVBoxLayout();
    rowHolder->setContentsMargins(8, 4, 8, 0);
    rowHolder->addWidget(_newProjectRow);
    column->addLayout(rowHolder);
    connect(_newProjectRow, &ListTile::clicked, this, [this] {
        // Without the page area's dialog host there is nowhere to show the sheet.
        if (_overlays && _openNewProject) {
            _openNewProject();
        }
    });

    onLocaleChange(this, [this] { retranslate(); });
    onThemeChange(this, [this] { update(); });

    // The row whose index equals _selected is selected and every other row deselected, so an index
    // outside 0 to 3 leaves none selected.
    auto follow = [this] {
        _selected = selectedTabIndex(_router.location());
        for (int i = 0; i < _navRows.size(); ++i) {
            static_cast<SidebarNavRow *>(_navRows[i])->setSelected(i == _selected);
        }
    };
    connect(&_router, &Router::locationChanged, this, follow);
    // Both calls bring the sidebar up to date at once, since the connections fire only on later
    // changes.
    follow();

    _list.watch(_context, [this] { render(); });
    render();
}

ProjectSidebar::~ProjectSidebar() = default;

void ProjectSidebar::retranslate() {
    const AppL10n &t = l10n();
    // The labels follow the order of the rows built in the constructor.
    const QString labels[] = {t.navCurrentWork(), t.navAgents(), t.navProjects(), t.settingsTitle()};
    for (int i = 0; i < _navRows.size(); ++i) {
        _navRows[i]->setText(labels[i]);
        _navRows[i]->update();
    }
    _header->setText(t.navProjectsHeader());
    _errorLabel->setText(t.sidebarProjectsLoadError());
    _emptyLabel->setText(t.projectsEmptyTitle());
    _newProjectRow->setTitle(t.newProject());
    // The project rows paint the translated "Archived" themselves, so the viewport must repaint.
    _view->viewport()->update();
    render();
}

void ProjectSidebar::select(int index) {
    // Navigation goes through go(), unlike project tiles, which push onto the stack.
    _router.go(QString::fromLatin1(navTabs()[index].path));
}

QList<qint64> ProjectSidebar::shownIds() const { return _model->ids(); }

void ProjectSidebar::render() {
    if (_view->isDragging()) {
        // The drag works on the rows as they stood when it began; the
        // newest state shows once it ends.
        _renderPending = true;
        return;
    }
    _renderPending = false;
    const ProjectListPage page = projectListPage(_list.projects());
    _states->setCurrentIndex(static_cast<int>(page));
    // On the loading and error pages the model keeps its previous rows.
    if (page == ProjectListPage::error || page == ProjectListPage::loading) {
        return;
    }
    const QSet<qint64> running = _list.runningProjects();
    const QList<Project> sorted = _list.sorted();
    const bool custom = _list.sort() == ProjectSort::custom;
    QList<SidebarProjectRow> rows;
    rows.reserve(sorted.size());
    for (const Project &project : sorted) {
        // A project without an id gets no row.
        if (project.id) {
            // Only the status string "active" counts as active; any other status draws as
            // archived.
            rows.append({*project.id, project.name, project.status == QLatin1String("active"),
                         running.contains(*project.id)});
        }
    }
    _model->setRecords(rows);
    _view->setReorderEnabled(custom);
    // Kept so onReorder can map the view's indexes back to projects.
    _shown = sorted;
}

void ProjectSidebar::onReorder(int oldIndex, int newIndex) {
    // The write is started here and not awaited; the list already shows the moved row.
    const QList<qint64> ids = reorderedProjectIds(_shown, oldIndex, newIndex);
    _storeOrder(ids);
    // An update that arrived during the drag is shown now, after the drag has ended.
    if (_renderPending) {
        render();
    }
}

QCoro::Task<void> ProjectSidebar::_storeOrder(QList<qint64> ids) {
    // The sidebar and overlay host can be destroyed while the write is pending, so both are
    // tracked by QPointer before the suspension.
    QPointer<ProjectSidebar> self(this);
    QPointer<OverlayHost> overlays = _overlays;
    std::optional<QString> failure;
    try {
        QCoro::Task<void> write = _context.projectCustomOrderProvider().set(ids);
        co_await std::move(write);
    } catch (...) {
        // Every exception, of any type, becomes a text for the notice instead of leaving the
        // coroutine.
        failure = errorText(std::current_exception());
    }
    // Once the sidebar is gone nothing may touch its members.
    if (!self) {
        co_return;
    }
    if (failure) {
        if (overlays) {
            showNotice(overlays, l10n().errorWithDetail(*failure));
        }
        // The list has already moved the row: show the stored order again.
        render();
    }
}

QCoro::Task<void> ProjectSidebar::_open(qint64 projectId) {
    // A second tap while the first one's read runs opens nothing more.
    if (_opening.contains(projectId)) {
        co_return;
    }
    _opening.insert(projectId);
    QPointer<ProjectSidebar> self(this);
    std::optional<QList<Job>> jobs;
    try {
        QFuture<QList<Job>> read = _context.jobRepoProvider().getByProject(projectId);
        jobs = co_await read;
    } catch (const std::exception &error) {
        qDebug() << "Sidebar: could not read the jobs of project" << projectId << ":" << errorText(error);
    } catch (...) {
        qDebug() << "Sidebar: could not read the jobs of project" << projectId;
    }
    // If the sidebar was destroyed during the read, its members, including _opening, are not
    // touched.
    if (!self) {
        co_return;
    }
    // Removed before the job check, so a failed read lets the next tap try again.
    _opening.remove(projectId);
    if (!jobs) {
        co_return;
    }
    // pushLocation skips the push when that page is already on top.
    pushLocation(_router, sidebarTarget(*jobs, projectId));
}

void ProjectSidebar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The whole sidebar is filled with the lowest container colour under its children.
    p.fillRect(rect(), currentTheme().colors.surfaceContainerLowest);
}
