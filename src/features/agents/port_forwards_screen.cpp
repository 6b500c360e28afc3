#include "features/agents/port_forwards_screen.h"

#include "core/providers/app_context.h"
#include "features/agents/port_forward_rows_model.h"
#include "lib/router/router.h"
#include "shared/agent_visuals.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/forward_status_chip.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/themed.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

ThemeColor warningColor() {
    return ThemeColor([](const Theme &theme) { return theme.status.warning; });
}

// The box above the groups that counts the conflicts.
class ConflictBanner : public QWidget {
public:
    explicit ConflictBanner(int count) {
        setObjectName(QStringLiteral("forwardsConflictBanner"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(12);
        row->addWidget(new IconView(MaterialIcon::warning_amber, 20, warningColor()), 0, Qt::AlignTop);
        auto *text = new TextLabel(l10n().forwardsConflictBanner(count), TextRole::bodySmall, warningColor());
        text->setObjectName(QStringLiteral("forwardsConflictBannerText"));
        text->setStyleFunction([](const Theme &theme) {
            return theme.text.bodySmall.withWeight(600).withColor(theme.status.warning);
        });
        text->setWordWrap(true);
        row->addWidget(text, 1);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(path, withOpacity(warningColor().resolve(), 0.12));
    }
};

QWidget *forwardRow(const forwards_overview::Row &row) {
    auto *widget = new QWidget();
    widget->setObjectName(QStringLiteral("forwardOverviewRow"));
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);
    auto *line = new QHBoxLayout();
    line->setSpacing(10);
    const bool local = row.forward.direction() == PortForwardDirection::local;
    line->addWidget(new IconView(local ? MaterialIcon::south_west : MaterialIcon::north_east, 18,
                                 ColorRole::onSurfaceVariant));
    auto *describe = new TextLabel(row.forward.describe());
    describe->setObjectName(QStringLiteral("forwardDescribe"));
    describe->setStyleFunction([](const Theme &theme) { return monoStyle(13, theme.colors.onSurface); });
    describe->setElided(true);
    line->addWidget(describe, 1);
    line->addWidget(new ForwardStatusChip(row.forward, row.status));
    column->addLayout(line);
    auto indented = [](QWidget *child) {
        auto *holder = new QWidget();
        auto *layout = new QHBoxLayout(holder);
        layout->setContentsMargins(28, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(child, 1);
        return holder;
    };
    if (row.status && row.status->error) {
        auto *error = new TextLabel(*row.status->error, TextRole::bodySmall, ColorRole::error);
        error->setObjectName(QStringLiteral("forwardError"));
        error->setWordWrap(true);
        column->addWidget(indented(error));
    }
    for (const ForwardConflict &conflict : row.conflicts) {
        auto *note = new QWidget();
        auto *layout = new QHBoxLayout(note);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(new IconView(MaterialIcon::warning_amber, 15, warningColor()), 0, Qt::AlignTop);
        auto *text = new TextLabel(forward_rows::conflictText(conflict), TextRole::bodySmall, warningColor());
        text->setObjectName(QStringLiteral("forwardConflictNote"));
        text->setWordWrap(true);
        layout->addWidget(text, 1);
        column->addWidget(indented(note));
    }
    return widget;
}

} // namespace

PortForwardsScreen::PortForwardsScreen(AppContext &context, Router &router, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router) {
    setObjectName(QStringLiteral("portForwardsScreen"));
    _stack = new QStackedWidget();
    _loading = new QWidget();
    auto *loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new ProgressRing(), 0, Qt::AlignCenter);
    _stack->addWidget(_loading);
    _failed = new EmptyState(MaterialIcon::error_outline, QString(), std::nullopt, nullptr, true);
    _failed->setObjectName(QStringLiteral("forwardsFailed"));
    _stack->addWidget(_failed);
    _empty = new EmptyState(MaterialIcon::swap_horiz, QString(), QString());
    _empty->setObjectName(QStringLiteral("forwardsEmpty"));
    _stack->addWidget(_empty);
    _scroll = new QScrollArea();
    _scroll->setObjectName(QStringLiteral("forwardsList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _stack->addWidget(_scroll);
    setBody(_stack);

    _listWatch = _context.agentListProvider().watch([this] { render(); });
    _statusConnection = connect(&_context.forwardStatusProvider(), &ForwardStatusModel::changed, this,
                                [this] { render(); });
    onLocaleChange(this, [this] {
        appBar()->setTitle(l10n().forwardsTitle());
        _empty->setTitle(l10n().forwardsEmptyTitle());
        _empty->setMessage(l10n().forwardsEmptyMessage());
        render();
    });
}

PortForwardsScreen::~PortForwardsScreen() { disconnect(_statusConnection); }

QWidget *PortForwardsScreen::buildGroup(const forwards_overview::Group &group) {
    auto *card = new Card();
    card->setObjectName(QStringLiteral("forwardGroup%1").arg(group.agent.id.value_or(-1)));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    auto *tile = new ListTile(group.agent.name, group.agent.username + u'@' + group.agent.host);
    tile->setObjectName(QStringLiteral("forwardGroupTile"));
    tile->setLeading(new AgentAvatar(group.agent.agentType, 18));
    tile->setTrailing(new IconView(MaterialIcon::chevron_right, 24, ColorRole::onSurfaceVariant));
    tile->titleLabel()->setStyleFunction([](const Theme &theme) { return agentNameStyle(theme); });
    tile->subtitleLabel()->setStyleFunction([](const Theme &theme) { return agentDestinationStyle(theme, 12); });
    tile->setClickable(true);
    tile->setRadius(12);
    const qint64 id = group.agent.id.value_or(-1);
    connect(tile, &ListTile::clicked, this, [this, id] { _router.push(QStringLiteral("/agents/%1").arg(id)); });
    column->addWidget(tile);
    column->addWidget(new Divider());
    for (const forwards_overview::Row &row : group.rows) {
        column->addWidget(forwardRow(row));
    }
    return card;
}

void PortForwardsScreen::render() {
    const auto state = _listWatch.state();
    if (state.hasError() && !state.isLoading()) {
        _failed->setTitle(l10n().errorWithDetail(state.errorText()));
        _stack->setCurrentWidget(_failed);
        return;
    }
    if (!state.hasValue()) {
        _stack->setCurrentWidget(_loading);
        return;
    }
    _overview = forwards_overview::build(state.value(), _context.forwardStatusProvider().statuses());
    if (_overview.groups.isEmpty()) {
        _stack->setCurrentWidget(_empty);
        return;
    }
    // The list is read-only and small: it is drawn afresh, keeping the
    // scroll position.
    const int scrolled = _scroll->verticalScrollBar() ? _scroll->verticalScrollBar()->value() : 0;
    auto *content = new QWidget();
    content->setProperty("kit", QStringLiteral("transparent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    if (_overview.conflictCount > 0) {
        column->addWidget(new ConflictBanner(_overview.conflictCount));
    }
    for (const forwards_overview::Group &group : std::as_const(_overview.groups)) {
        column->addWidget(buildGroup(group));
    }
    column->addStretch(1);
    _scroll->setWidget(new MaxWidth(MaxWidth::list, content));
    _content = content;
    _stack->setCurrentWidget(_scroll);
    _scroll->verticalScrollBar()->setValue(scrolled);
}
