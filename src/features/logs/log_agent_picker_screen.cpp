/*
 * Shows the agents as painted cards of one list view, inside a stack that switches between a
 * spinner, a failure message, an empty message and the list. A watch on the agent list provider
 * calls render on each change, and a locale change also calls it after setting the texts. From the
 * watch's state, render picks the stack page and, when there is a value, rebuilds the rows.
 * Activating a row pushes that agent's logs route, at most once per event-loop turn and only while
 * this page is on top.
 */
#include "features/logs/log_agent_picker_screen.h"

#include "core/providers/app_context.h"
#include "lib/router/router.h"
#include "shared/agent_visuals.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/themed.h"

#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using LogAgentModel = RecordListModel<LogAgentRow>;

// One agent's card: avatar, name, user@host and a chevron; the whole card
// opens the agent's logs.
class LogAgentCardDelegate : public RecordRowDelegate {
public:
    // avatarSize acts as half the avatar's extent: the avatar is centred avatarSize in from the
    // padding, and the text begins after twice that plus a 16-pixel gap.
    static constexpr int avatarSize = 20;
    static constexpr int chevronSize = 24;
    static constexpr int padding = 16;

    explicit LogAgentCardDelegate(QObject *parent) : RecordRowDelegate(parent) {
        setListPadding(QMargins(16, 8, 16, 24));
        setRowGap(12);
        setMaxWidth(MaxWidth::list);
        setRowRadius(Theme::cardRadius);
    }

    // The agent reads as it does in the other lists; its user@host line is
    // a little larger here, where it is all the card says besides the name.
    static TextStyle nameStyle(const Theme &t) { return agentNameStyle(t); }
    static TextStyle destinationStyle(const Theme &t) { return agentDestinationStyle(t, 12); }

    int rowHeight(const QModelIndex &) const override {
        const Theme &t = currentTheme();
        const int texts = titleLinesHeight(nameStyle(t), destinationStyle(t));
        // The row is 8 pixels above and below the taller of the avatar (40) and the two text
        // lines, and never less than 64. Texts of 38 give 8 + 40 + 8 = 56, raised to 64; texts of
        // 52 give 68.
        return std::max(64, 8 + std::max(avatarSize * 2, texts) + 8);
    }

    void paintRow(QPainter &p, const RecordRowContext &row) const override {
        const LogAgentRow &agent = LogAgentModel::rowOf(row.index);
        const Theme &t = currentTheme();
        const QRect r = row.rect;
        drawCardRow(p, row, RowLayer::tile);

        paintAgentAvatar(p, QPointF(r.left() + padding + avatarSize, r.top() + r.height() / 2.0), avatarSize,
                         agent.agentType);
        // QRect::right() is left + width − 1, hence the +1, so the chevron ends exactly padding
        // pixels in from the right edge. It is centred vertically.
        const QRect chevron(r.right() - padding - chevronSize + 1, r.top() + (r.height() - chevronSize) / 2,
                            chevronSize, chevronSize);
        drawIcon(p, MaterialIcon::chevron_right, chevron, chevronSize, t.colors.onSurfaceVariant);

        // The text runs from 16 pixels after the avatar to 16 pixels before the chevron. For a row
        // from x 0 to 399: the chevron starts at 399 − 16 − 24 + 1 = 360, textLeft is 16 + 40 + 16
        // = 72, and the width is 360 − 16 − 72 = 272.
        const int textLeft = r.left() + padding + avatarSize * 2 + 16;
        const int width = chevron.left() - 16 - textLeft;
        drawTitleLines(p, QRect(textLeft, r.top(), width, r.height()), nameStyle(t), agent.name, destinationStyle(t),
                       agent.destination);
    }
};

} // namespace

LogAgentPickerScreen::LogAgentPickerScreen(AppContext &context, Router &router, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router) {
    setObjectName(QStringLiteral("logAgentPickerScreen"));
    _stack = new QStackedWidget();
    _spinner = new QWidget();
    auto *spin = new QVBoxLayout(_spinner);
    spin->addStretch(1);
    spin->addWidget(new ProgressRing(), 0, Qt::AlignHCenter);
    spin->addStretch(1);
    // Both messages are wrapped in MaxWidth when added to the stack, so render selects them
    // through parentWidget().
    _failed = new EmptyState(MaterialIcon::error_outline, QString(), std::nullopt, nullptr, true);
    _failed->setObjectName(QStringLiteral("logAgentPickerLoadFailed"));
    _empty = new EmptyState(MaterialIcon::article, QString(), QString());
    _empty->setObjectName(QStringLiteral("logAgentPickerEmpty"));

    _view = new RecordListView();
    _view->setObjectName(QStringLiteral("logAgentPickerList"));
    // Rows are keyed by agent id; setTextOf gives each row its name and user@host as one string.
    _model = new LogAgentModel([](const LogAgentRow &row) { return row.id; }, _view);
    _model->setTextOf([](const LogAgentRow &row) { return row.name + QLatin1Char(' ') + row.destination; });
    _view->setRecordDelegate(new LogAgentCardDelegate(_view));
    _view->setModel(_model);
    connect(_view, &RecordListView::rowActivated, this, &LogAgentPickerScreen::open);

    _stack->addWidget(_spinner);
    _stack->addWidget(new MaxWidth(MaxWidth::list, _failed));
    _stack->addWidget(new MaxWidth(MaxWidth::list, _empty));
    _stack->addWidget(_view);
    setBody(_stack);

    _agents = context.agentListProvider().watch([this] { render(); });
    onLocaleChange(this, [this] {
        appBar()->setTitle(l10n().logAgentPickerTitle());
        _failed->setTitle(l10n().logAgentPickerLoadFailed());
        _empty->setTitle(l10n().logAgentPickerEmptyTitle());
        _empty->setMessage(l10n().logAgentPickerEmptyMessage());
        render();
    });
}

void LogAgentPickerScreen::open(qint64 id) {
    // One push per tap, however fast the clicks come.
    if (_pushing || _router.currentPage() != this) {
        return;
    }
    _pushing = true;
    _router.push(QStringLiteral("/logs/%1").arg(id));
    // The flag clears only on the next event-loop turn, so activations already queued in this turn
    // are dropped.
    QTimer::singleShot(0, this, [this] { _pushing = false; });
}

void LogAgentPickerScreen::render() {
    const AsyncValue<QList<Agent>> state = _agents.state();
    // An error is checked before any value, so the failure page wins whenever the state has an
    // error.
    if (state.hasError()) {
        _stack->setCurrentWidget(_failed->parentWidget());
        return;
    }
    if (!state.hasValue()) {
        _stack->setCurrentWidget(_spinner);
        return;
    }
    const QList<Agent> &agents = state.value();
    QList<LogAgentRow> rows;
    rows.reserve(agents.size());
    for (const Agent &agent : agents) {
        // An agent without an id gets -1. The destination is built as username@host.
        rows.append({agent.id.value_or(-1), agent.name, agent.agentType, agent.username + QLatin1Char('@') + agent.host});
    }
    _model->setRecords(rows);
    // The records are replaced even for an empty list, and the empty page is shown instead of the
    // list.
    _stack->setCurrentWidget(agents.isEmpty() ? _empty->parentWidget() : static_cast<QWidget *>(_view));
}
