#include "features/agents/agents_screen.h"

#include "core/providers/app_context.h"
#include "features/agents/agents_model.h"
#include "lib/async/errors.h"
#include "lib/router/router.h"
#include "shared/agent_visuals.h"
#include "shared/l10n_scope.h"
#include "shared/sort_labels.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/reorderable_column.h"
#include "shared/widgets/themed.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

SecureStorageService secureStorageProvider() { return SecureStorageService(); }

namespace {

QString agentPath(qint64 id) { return QStringLiteral("/agents/%1").arg(id); }
QString logsPath(qint64 id) { return QStringLiteral("/logs/%1").arg(id); }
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
        const int value = item.option;
        QObject::connect(tile, &ListTile::clicked, tile, [tile, value] { closeOverlay(tile, value); });
        column->addWidget(tile);
    }
    return content;
}

} // namespace

// --- AgentListCard --------------------------------------------------------------

AgentListCard::AgentListCard(const Agent &agent, QWidget *parent) : QWidget(parent), _agent(agent) {
    setObjectName(QStringLiteral("agentCard%1").arg(agent.id.value_or(-1)));
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(12);
    _avatar = new AgentAvatar(agent.agentType, 20);
    row->addWidget(_avatar);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    _name = new TextLabel(QString(), TextRole::titleSmall, ColorRole::onSurface);
    _name->setElided(true);
    _subtitle = new TextLabel(QString(), TextRole::bodySmall, ColorRole::onSurfaceVariant);
    _subtitle->setStyleFunction(
        [](const Theme &theme) { return monoStyle(11.5, theme.colors.onSurfaceVariant); });
    _subtitle->setElided(true);
    texts->addWidget(_name);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    _options = new IconButton(MaterialIcon::more_vert);
    _options->setObjectName(QStringLiteral("agentOptions"));
    _options->setColor(ColorRole::onSurfaceVariant);
    row->addWidget(_options);
    _handle = new IconView(MaterialIcon::drag_handle, 24, ColorRole::outlineVariant);
    _handle->setObjectName(QStringLiteral("agentDragHandle"));
    _handle->setCursor(Qt::SizeVerCursor);
    row->addWidget(_handle);
    connect(_options, &QToolButton::clicked, this, &AgentListCard::optionsRequested);
    onLocaleChange(this, [this] { _options->setToolTip(l10n().agentOptions()); });
    setAgent(agent);
}

void AgentListCard::setAgent(const Agent &agent) {
    _agent = agent;
    _avatar->setAgentType(agent.agentType);
    _name->setText(agent.name);
    _subtitle->setText(agents_list::cardSubtitle(agent));
}

void AgentListCard::setHandleShown(bool shown) { _handle->setVisible(shown); }

bool AgentListCard::isHandleShown() const { return !_handle->isHidden(); }

void AgentListCard::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit tapped();
    }
    QWidget::mouseReleaseEvent(event);
}

void AgentListCard::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), Theme::cardRadius, Theme::cardRadius);
    painter.fillPath(path, ThemeColor(ColorRole::surfaceContainerLow).resolve());
}

// --- AgentsScreen -----------------------------------------------------------

AgentsScreen::AgentsScreen(AppContext &context, Router &router, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router) {
    setObjectName(QStringLiteral("agentsScreen"));
    _sortButton = new PopupMenuButton(MaterialIcon::sort);
    _sortButton->setObjectName(QStringLiteral("sortTooltip"));
    _sortButton->menu()->setRadio(true);
    appBar()->addAction(_sortButton);
    connect(_sortButton->menu(), &PopupMenu::triggered, this, [this](int, const QVariant &value) {
        _context.agentSortProvider().set(static_cast<AgentSort>(value.toInt()));
    });

    auto *fab = new FloatingActionButton(MaterialIcon::add);
    fab->setObjectName(QStringLiteral("agentAdd"));
    setFloatingActionButton(fab);
    connect(fab, &QAbstractButton::clicked, this, [this] { _router.push(QStringLiteral("/agents/new")); });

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
    _scroll = new QScrollArea();
    _scroll->setObjectName(QStringLiteral("agentsList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget();
    content->setProperty("kit", QStringLiteral("transparent"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 16, 16, 88);
    _column = new ReorderableColumn();
    _column->setSpacing(12);
    contentLayout->addWidget(_column);
    contentLayout->addStretch(1);
    _scroll->setWidget(new MaxWidth(MaxWidth::list, content));
    _stack->addWidget(_scroll);
    setBody(_stack);
    connect(_column, &ReorderableColumn::reorderRequested, this,
            [this](int oldIndex, int newIndex) { reorder(oldIndex, newIndex); });

    _listWatch = _context.agentListProvider().watch([this] {
        if (!_listWatch.state().isLoading()) {
            _heldOrder.reset();
        }
        render();
    });
    _sortWatch = _context.agentSortProvider().watch([this] { render(); });
    onLocaleChange(this, [this] { retranslate(); });
}

AgentSort AgentsScreen::sort() const {
    const auto state = _sortWatch.state();
    return state.hasValue() && !state.hasError() ? state.value() : AgentSort::custom;
}

QList<AgentListCard *> AgentsScreen::cards() const {
    QList<AgentListCard *> list;
    for (int i = 0; i < _column->count(); ++i) {
        if (auto *card = qobject_cast<AgentListCard *>(_column->itemAt(i))) {
            list.append(card);
        }
    }
    return list;
}

void AgentsScreen::retranslate() {
    appBar()->setTitle(l10n().navAgents());
    _sortButton->setToolTip(l10n().sortTooltip());
    if (auto *fab = findChild<FloatingActionButton *>(QStringLiteral("agentAdd"))) {
        fab->setToolTip(l10n().agentAdd());
    }
    _empty->setTitle(l10n().agentsEmptyTitle());
    _empty->setMessage(l10n().agentsEmptyMessage());
    render();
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
        _shown.clear();
        _column->clear();
        _cards.clear();
        _stack->setCurrentWidget(_empty);
        return;
    }
    const bool custom = order == AgentSort::custom;
    _shown = custom && _heldOrder ? *_heldOrder : agents_list::sorted(stored, order);
    // Rows are made afresh only when the order or the set of agents changed;
    // otherwise each card takes its agent's new values in place.
    QList<qint64> shownIds = agents_list::idsOf(_shown);
    QList<qint64> columnIds;
    for (AgentListCard *card : cards()) {
        columnIds.append(card->agent().id.value_or(-1));
    }
    const bool handlesMatch = _column->isReorderEnabled() == custom;
    if (shownIds != columnIds || !handlesMatch) {
        _column->clear();
        _cards.clear();
        for (const Agent &agent : std::as_const(_shown)) {
            auto *card = new AgentListCard(agent);
            const qint64 id = agent.id.value_or(-1);
            connect(card, &AgentListCard::tapped, this, [this, id] { _router.push(agentPath(id)); });
            connect(card, &AgentListCard::optionsRequested, this, [this, id] { openOptions(id); });
            card->setHandleShown(custom);
            _column->addItem(card, custom ? card->handle() : nullptr);
            _cards.insert(id, card);
        }
        _column->setReorderEnabled(custom);
    } else {
        for (const Agent &agent : std::as_const(_shown)) {
            if (AgentListCard *card = _cards.value(agent.id.value_or(-1))) {
                card->setAgent(agent);
            }
        }
    }
    _stack->setCurrentWidget(_scroll);
}

QCoro::Task<void> AgentsScreen::reorder(int oldIndex, int newIndex) {
    if (sort() != AgentSort::custom) {
        co_return;
    }
    QPointer<AgentsScreen> self(this);
    AppContext &context = _context;
    const QList<Agent> next = agents_list::moved(_shown, oldIndex, newIndex);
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
        context.agentListProvider().invalidate();
        co_return;
    }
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
    if (!host) {
        co_return;
    }
    QPointer<AgentsScreen> self(this);
    OverlayOptions options;
    options.kind = OverlayOptions::Kind::sheet;
    options.padding = 12;
    const QVariant answer = co_await host->show(optionsSheet(), options);
    if (!self || !answer.isValid()) {
        co_return;
    }
    switch (answer.toInt()) {
    case optionEdit:
        _router.push(agentPath(id));
        break;
    case optionConnect:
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
    Job job;
    job.agentId = id;
    job.status = QStringLiteral("idle");
    job.summary = l10n().jobSummaryStarting();
    job.startedAt = Timestamp::now();
    job.updatedAt = *job.startedAt;
    qint64 jobId = 0;
    try {
        QFuture<qint64> insert = context.jobRepoProvider().insert(job);
        jobId = co_await insert;
    } catch (...) {
        const QString failure = errorText(std::current_exception());
        if (self) {
            showNotice(this, l10n().errorWithDetail(failure));
        }
        co_return;
    }
    context.runningJobsProvider().invalidate();
    if (self && router->currentPage() == self) {
        router->push(rawShellJobPath(jobId));
    }
}

QCoro::Task<void> AgentsScreen::deleteAgent(qint64 id) {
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
    context.sshServiceProvider().disconnectAgent(id);
    std::optional<QString> failure;
    try {
        QFuture<void> remove = context.agentRepoProvider().remove(id);
        co_await remove;
        SecureStorageService storage = secureStorageProvider();
        co_await storage.deleteAllAgentData(id);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    context.agentListProvider().invalidate();
    context.agentDetailProvider().invalidate(id);
    if (!self) {
        co_return;
    }
    _deleting.removeAll(id);
    if (failure) {
        showNotice(this, l10n().errorWithDetail(*failure));
    }
}
