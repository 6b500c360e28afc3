/*
 * Shows every stored agent as a card in a stacked widget that switches between loading, error,
 * empty and list pages. render is the one place that rebuilds the sort menu and the cards from the
 * list and sort watches. It runs on each watch change, on a locale change and after a drop. A drop
 * in the custom order goes through reorder, which holds the new order in _heldOrder and then
 * writes the ids to the repository. A card's options sheet answers with an option value that picks
 * edit, shell, logs or delete. Each async action keeps a QPointer so it stops touching the screen
 * once the screen is destroyed.
 */
#include "features/agents/agents_screen.h"

#include "core/providers/app_context.h"
#include "features/agents/agents_model.h"
#include "lib/async/errors.h"
#include "lib/router/router.h"
#include "shared/agent_visuals.h"
#include "shared/l10n_scope.h"
#include "shared/sort_labels.h"
#include "shared/theme_controller.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/record_list.h"
#include "shared/widgets/themed.h"

#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

// Each call builds a fresh SecureStorageService. deleteAgent takes one only after the repository
// removal has finished.
SecureStorageService secureStorageProvider() { return SecureStorageService(); }

namespace {

QString agentPath(qint64 id) { return QStringLiteral("/agents/%1").arg(id); }
QString logsPath(qint64 id) { return QStringLiteral("/logs/%1").arg(id); }
// The job route with rawSsh=true is pushed by connectViaSsh once the new job has its id.
QString rawShellJobPath(qint64 jobId) { return QStringLiteral("/jobs/%1?rawSsh=true").arg(jobId); }

// The options of a card, as the sheet answers them.
enum Option { optionEdit = 1, optionConnect, optionLogs, optionDelete };

QWidget *optionsSheet() {
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("agentOptionsSheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    struct Item {
        Option option;
        MaterialIcon icon;
        QString label;
        const char *name;
        bool danger;
    };
    const Item items[] = {
        {optionEdit, MaterialIcon::edit, l10n().agentEdit(), "agentEdit", false},
        {optionConnect, MaterialIcon::terminal, l10n().agentConnectViaSsh(), "agentConnectViaSsh", false},
        {optionLogs, MaterialIcon::description, l10n().agentLogViewer(), "agentLogViewer", false},
        {optionDelete, MaterialIcon::delete_, l10n().agentDelete(), "agentDelete", true},
    };
    for (const Item &item : items) {
        auto *tile = new ListTile(item.label);
        tile->setObjectName(QString::fromLatin1(item.name));
        tile->setClickable(true);
        tile->setRadius(12);
        if (item.danger) {
            tile->setLeadingIcon(item.icon, ColorRole::error);
            tile->setTitleColor(ColorRole::error);
        } else {
            tile->setLeadingIcon(item.icon);
        }
        // The clicked tile closes its overlay with its option value, which becomes the result of
        // openOptions' co_await. Because the tile is the connection context, the connection ends
        // with the tile.
        const int value = item.option;
        QObject::connect(tile, &ListTile::clicked, tile, [tile, value] { closeOverlay(tile, value); });
        column->addWidget(tile);
    }
    return content;
}

} // namespace

// --- Cards -------------------------------------------------------------------

namespace {

using AgentCardModel = RecordListModel<AgentCardRow>;

// One agent: avatar, name, type and destination, the options button, and in
// the custom order a drag handle. The whole card opens the editor.
class AgentCardDelegate : public RecordRowDelegate {
public:
    // A click on the options button reaches partActivated with this id, and openOptions runs from
    // there.
    static constexpr int optionsPart = firstListPart;
    static constexpr int avatarSize = 20;
    static constexpr int buttonSize = 40;
    static constexpr int handleSize = 24;

    explicit AgentCardDelegate(QObject *parent) : RecordRowDelegate(parent) {
        setListPadding(QMargins(16, 16, 16, 88));
        setRowGap(12);
        setMaxWidth(MaxWidth::list);
        setRowRadius(Theme::cardRadius);
    }

    static TextStyle nameStyle(const Theme &t) { return agentNameStyle(t); }
    static TextStyle subtitleStyle(const Theme &t) { return agentDestinationStyle(t); }

    int rowHeight(const QModelIndex &) const override {
        const Theme &t = currentTheme();
        const int texts = titleLinesHeight(nameStyle(t), subtitleStyle(t));
        // The card pads 12 px above and below the tallest of the avatar diameter (40), the button
        // (40) and the two text lines. With 44 px of text, for example, the row is 68 px high.
        return 12 + std::max({avatarSize * 2, buttonSize, texts}) + 12;
    }

    static QRect handleRect(const QRect &card) {
        // The +1 makes the square's right edge land 8 px inside card.right(), since QRect::right()
        // is the last pixel column. The square is centred vertically.
        return QRect(card.right() - 8 - handleSize + 1, card.top() + (card.height() - handleSize) / 2, handleSize,
                     handleSize);
    }
    static QRect optionsRect(const QRect &card, bool withHandle) {
        // With a handle the button sits 12 px left of the handle, otherwise 8 px inside the card's
        // right edge.
        const int right = withHandle ? handleRect(card).left() - 12 : card.right() - 8;
        return QRect(right - buttonSize + 1, card.top() + (card.height() - buttonSize) / 2, buttonSize, buttonSize);
    }

    QList<RecordRowPart> parts(const RecordRowContext &row) const override {
        QList<RecordRowPart> list{{optionsPart, optionsRect(row.rect, row.reorderable)}};
        if (row.reorderable) {
            // The handle's hit area reaches 6 px left of the drawn icon and 8 px beyond it on the
            // other sides.
            list.append({handlePart, handleRect(row.rect).adjusted(-6, -8, 8, 8)});
        }
        return list;
    }

    // The Menu key on a focused card acts on the options button. -1 means no part.
    int partForKey(int key) const override { return key == Qt::Key_Menu ? optionsPart : -1; }

    QString toolTip(const RecordRowContext &, int part) const override {
        return part == optionsPart ? l10n().agentOptions() : QString();
    }

    void paintRow(QPainter &p, const RecordRowContext &row) const override {
        const AgentCardRow &agent = AgentCardModel::rowOf(row.index);
        const Theme &t = currentTheme();
        const QRect r = row.rect;
        drawCardRow(p, row, RowLayer::card);

        // avatarSize serves as a radius, so the 40 px avatar's centre sits 16 + 20 px from the
        // card's left edge.
        paintAgentAvatar(p, QPointF(r.left() + 16 + avatarSize, r.top() + r.height() / 2.0), avatarSize,
                         agent.agentType);
        const QRect options = optionsRect(r, row.reorderable);
        drawPartLayer(p, options, buttonSize / 2.0, row.state.hoveredPart == optionsPart,
                      row.state.pressedPart == optionsPart);
        drawIcon(p, MaterialIcon::more_vert, options, 24, t.colors.onSurfaceVariant);
        if (row.reorderable) {
            drawIcon(p, MaterialIcon::drag_handle, handleRect(r), handleSize, t.colors.outlineVariant);
        }
        // The text starts after the 16 px padding, the 40 px avatar and a 12 px gap, and it stops
        // 12 px before the options button.
        const int textLeft = r.left() + 16 + avatarSize * 2 + 12;
        const int width = options.left() - 12 - textLeft;
        // The two lines share the card's inner height, each centred in its half.
        drawTitleLines(p, QRect(textLeft, r.top() + 12, width, r.height() - 24), nameStyle(t), agent.name,
                       subtitleStyle(t), agent.subtitle, LinePlacement::spread);
    }
};

} // namespace

// --- AgentsScreen -----------------------------------------------------------

AgentsScreen::AgentsScreen(AppContext &context, Router &router, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router) {
    setObjectName(QStringLiteral("agentsScreen"));
    _sortButton = new PopupMenuButton(MaterialIcon::sort);
    _sortButton->setObjectName(QStringLiteral("sortTooltip"));
    _sortButton->menu()->setRadio(true);
    appBar()->addAction(_sortButton);
    // render stores int(AgentSort) as each item's value. Writing it to the sort provider makes the
    // sort watch call render, which marks the new entry.
    connect(_sortButton->menu(), &PopupMenu::triggered, this, [this](int, const QVariant &value) {
        _context.agentSortProvider().set(static_cast<AgentSort>(value.toInt()));
    });

    auto *fab = new FloatingActionButton(MaterialIcon::add);
    fab->setObjectName(QStringLiteral("agentAdd"));
    setFloatingActionButton(fab);
    connect(fab, &QAbstractButton::clicked, this, [this] { _router.push(QStringLiteral("/agents/new")); });

    // The loading page must be added first: render selects it by index 0.
    _stack = new QStackedWidget();
    auto *loadingPage = new QWidget();
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    _loading = new ProgressRing();
    loadingLayout->addWidget(_loading, 0, Qt::AlignCenter);
    _stack->addWidget(loadingPage);
    _failed = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::error);
    _failed->setObjectName(QStringLiteral("agentsFailed"));
    _failed->setAlignment(Qt::AlignCenter);
    _failed->setWordWrap(true);
    _stack->addWidget(_failed);
    _empty = new EmptyState(MaterialIcon::smart_toy, QString(), QString());
    _empty->setObjectName(QStringLiteral("agentsEmpty"));
    _stack->addWidget(_empty);
    _view = new RecordListView();
    _view->setObjectName(QStringLiteral("agentsList"));
    _model = new AgentCardModel([](const AgentCardRow &row) { return row.id; }, _view);
    _model->setTextOf([](const AgentCardRow &row) { return row.name + QLatin1Char(' ') + row.subtitle; });
    _view->setRecordDelegate(new AgentCardDelegate(_view));
    _view->setModel(_model);
    _stack->addWidget(_view);
    setBody(_stack);
    connect(_view, &RecordListView::reorderRequested, this,
            [this](int oldIndex, int newIndex) { reorder(oldIndex, newIndex); });
    // Activating a card anywhere outside its parts opens that agent's editor.
    connect(_view, &RecordListView::rowActivated, this, [this](qint64 id) { _router.push(agentPath(id)); });
    connect(_view, &RecordListView::partActivated, this, [this](qint64 id, int part) {
        if (part == AgentCardDelegate::optionsPart) {
            openOptions(id);
        }
    });

    // The held drop order is cleared only when a load has finished. While a reload is running, the
    // dropped order therefore stays on screen instead of snapping back to the stored one.
    _listWatch = _context.agentListProvider().watch([this] {
        if (!_listWatch.state().isLoading()) {
            _heldOrder.reset();
        }
        render();
    });
    _sortWatch = _context.agentSortProvider().watch([this] { render(); });
    // retranslate ends with render, so a locale change also rebuilds the menu labels and cards.
    onLocaleChange(this, [this] { retranslate(); });
}

AgentSort AgentsScreen::sort() const {
    const auto state = _sortWatch.state();
    // A sort that is still loading or has failed counts as custom.
    return state.hasValue() && !state.hasError() ? state.value() : AgentSort::custom;
}

QList<qint64> AgentsScreen::shownIds() const { return _model->ids(); }

const AgentCardRow *AgentsScreen::rowFor(qint64 id) const { return _model->find(id); }

void AgentsScreen::retranslate() {
    appBar()->setTitle(l10n().navAgents());
    _sortButton->setToolTip(l10n().sortTooltip());
    // The button is found by its object name because no member keeps it.
    if (auto *fab = findChild<FloatingActionButton *>(QStringLiteral("agentAdd"))) {
        fab->setToolTip(l10n().agentAdd());
    }
    _empty->setTitle(l10n().agentsEmptyTitle());
    _empty->setMessage(l10n().agentsEmptyMessage());
    render();
    _view->viewport()->update();
}

std::optional<Agent> AgentsScreen::agentById(qint64 id) const {
    for (const Agent &agent : _shown) {
        if (agent.id == id) {
            return agent;
        }
    }
    return std::nullopt;
}

void AgentsScreen::render() {
    const AgentSort order = sort();
    QList<PopupMenuItem> items;
    int current = 0;
    // The menu is rebuilt on every render so its labels follow the locale. current records the
    // index of the active sort in kAllAgentSorts.
    for (int i = 0; i < int(std::size(kAllAgentSorts)); ++i) {
        const AgentSort s = kAllAgentSorts[i];
        items.append({sortLabel(s, l10n()), int(s), std::nullopt, QStringLiteral("agentSort_") + agentSortName(s)});
        if (s == order) {
            current = i;
        }
    }
    _sortButton->menu()->setItems(items);
    _sortButton->menu()->setCurrentIndex(current);

    const auto state = _listWatch.state();
    // An error counts only once loading has stopped. During a reload after an error, a held value
    // is still shown, and without one the loading page appears.
    if (state.hasError() && !state.isLoading()) {
        _failed->setText(l10n().errorWithDetail(state.errorText()));
        _stack->setCurrentWidget(_failed);
        return;
    }
    if (!state.hasValue()) {
        _stack->setCurrentIndex(0);
        return;
    }
    const QList<Agent> stored = state.value();
    if (stored.isEmpty()) {
        // An empty list also clears _shown and the model, so no earlier cards linger behind the
        // empty page.
        _shown.clear();
        _model->setRecords({});
        _stack->setCurrentWidget(_empty);
        return;
    }
    const bool custom = order == AgentSort::custom;
    // Only the custom order uses the held drop order. Every other sort re-sorts the stored list.
    _shown = custom && _heldOrder ? *_heldOrder : agents_list::sorted(stored, order);
    QList<AgentCardRow> rows;
    rows.reserve(_shown.size());
    for (const Agent &agent : std::as_const(_shown)) {
        // An agent without an id gets row id -1.
        rows.append({agent.id.value_or(-1), agent.name, agent.agentType, agents_list::cardSubtitle(agent)});
    }
    _model->setRecords(rows);
    // Dragging is enabled only in the custom order. The delegate sees this as row.reorderable and
    // draws the handle.
    _view->setReorderEnabled(custom);
    _stack->setCurrentWidget(_view);
}

QCoro::Task<void> AgentsScreen::reorder(int oldIndex, int newIndex) {
    // A drop outside the custom order changes nothing.
    if (sort() != AgentSort::custom) {
        co_return;
    }
    // self and the local context reference are taken before the co_await, because the screen can
    // be destroyed while the write runs.
    QPointer<AgentsScreen> self(this);
    AppContext &context = _context;
    const QList<Agent> next = agents_list::moved(_shown, oldIndex, newIndex);
    // The new order is held and shown before the write starts, so the cards move at once.
    _heldOrder = next;
    _shown = next;
    render();
    std::optional<QString> failure;
    try {
        QFuture<void> write = context.agentRepoProvider().reorderAgents(agents_list::idsOf(next));
        co_await write;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!failure) {
        // On success only the provider is invalidated. The reload that follows clears _heldOrder
        // through the list watch, and the context reference stays usable even if the screen is
        // gone.
        context.agentListProvider().invalidate();
        co_return;
    }
    // After a failure with the screen destroyed, there is nothing left to show or reset.
    if (!self) {
        co_return;
    }
    showNotice(this, l10n().errorWithDetail(*failure));
    // The stored order again.
    _heldOrder.reset();
    render();
}

QCoro::Task<void> AgentsScreen::openOptions(qint64 id) {
    OverlayHost *host = OverlayHost::of(this);
    // Without an overlay host no sheet can open, so nothing happens.
    if (!host) {
        co_return;
    }
    QPointer<AgentsScreen> self(this);
    OverlayOptions options;
    options.kind = OverlayOptions::Kind::sheet;
    options.padding = 12;
    const QVariant answer = co_await host->show(optionsSheet(), options);
    // An invalid answer means the sheet closed without a choice.
    if (!self || !answer.isValid()) {
        co_return;
    }
    switch (answer.toInt()) {
    case optionEdit:
        _router.push(agentPath(id));
        break;
    case optionConnect:
        // connectViaSsh and deleteAgent start their own tasks, which are not awaited here.
        connectViaSsh(id);
        break;
    case optionLogs:
        _router.push(logsPath(id));
        break;
    case optionDelete:
        deleteAgent(id);
        break;
    default:
        break;
    }
}

QCoro::Task<void> AgentsScreen::connectViaSsh(qint64 id) {
    QPointer<AgentsScreen> self(this);
    AppContext &context = _context;
    Router *router = &_router;
    // The new job starts idle with the starting summary, and its start and update times are the
    // same instant.
    Job job;
    job.agentId = id;
    job.status = QStringLiteral("idle");
    job.summary = l10n().jobSummaryStarting();
    job.startedAt = Timestamp::now();
    job.updatedAt = *job.startedAt;
    qint64 jobId = 0;
    try {
        QFuture<qint64> insert = context.jobRepoProvider().insert(job);
        // If the insert fails, the notice appears only while the screen exists, and no job route
        // is pushed.
        jobId = co_await insert;
    } catch (...) {
        const QString failure = errorText(std::current_exception());
        if (self) {
            showNotice(this, l10n().errorWithDetail(failure));
        }
        co_return;
    }
    // The running-jobs provider reloads so that views of running jobs include the new job.
    context.runningJobsProvider().invalidate();
    // The shell opens only if this screen is still the router's current page. A user who has
    // navigated elsewhere is not moved.
    if (self && router->currentPage() == self) {
        router->push(rawShellJobPath(jobId));
    }
}

QCoro::Task<void> AgentsScreen::deleteAgent(qint64 id) {
    // _deleting blocks a second deletion of an id that is still pending. It is checked again after
    // the dialog, because another deletion can start while the dialog is open.
    if (_deleting.contains(id)) {
        co_return;
    }
    QPointer<AgentsScreen> self(this);
    const bool yes = co_await confirm(this, l10n().agentDeleteConfirmTitle(), l10n().agentDeleteConfirmBody(),
                                      l10n().actionDelete(), l10n().actionCancel(), true);
    if (!self || !yes || _deleting.contains(id)) {
        co_return;
    }
    _deleting.append(id);
    AppContext &context = _context;
    // The agent's SSH connections are closed before its records are removed.
    context.sshServiceProvider().disconnectAgent(id);
    std::optional<QString> failure;
    try {
        QFuture<void> remove = context.agentRepoProvider().remove(id);
        co_await remove;
        SecureStorageService storage = secureStorageProvider();
        // Secure data is deleted only after the repository removal succeeds. A failed removal
        // skips it and goes straight to the catch.
        co_await storage.deleteAllAgentData(id);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Both providers are invalidated even after a failure or once the screen is gone, so the views
    // reload whatever remains stored.
    context.agentListProvider().invalidate();
    context.agentDetailProvider().invalidate(id);
    if (!self) {
        co_return;
    }
    // The id is released only while the screen exists. On failure the same card can be deleted
    // again.
    _deleting.removeAll(id);
    if (failure) {
        showNotice(this, l10n().errorWithDetail(*failure));
    }
}
