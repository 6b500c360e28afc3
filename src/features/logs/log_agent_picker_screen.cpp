#include "features/logs/log_agent_picker_screen.h"

#include "core/providers/app_context.h"
#include "lib/router/router.h"
#include "shared/agent_visuals.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/themed.h"

#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

LogAgentPickerScreen::LogAgentPickerScreen(AppContext &context, Router &router, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router) {
    setObjectName(QStringLiteral("logAgentPickerScreen"));
    _stack = new QStackedWidget();
    _spinner = new QWidget();
    auto *spin = new QVBoxLayout(_spinner);
    spin->addStretch(1);
    spin->addWidget(new ProgressRing(), 0, Qt::AlignHCenter);
    spin->addStretch(1);
    _failed = new EmptyState(MaterialIcon::error_outline, QString(), std::nullopt, nullptr, true);
    _failed->setObjectName(QStringLiteral("logAgentPickerLoadFailed"));
    _empty = new EmptyState(MaterialIcon::article, QString(), QString());
    _empty->setObjectName(QStringLiteral("logAgentPickerEmpty"));

    auto *scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _list = new QWidget();
    _cards = new QVBoxLayout(_list);
    _cards->setContentsMargins(16, 8, 16, 24);
    _cards->setSpacing(12);
    _cards->addStretch(1);
    auto *capped = new MaxWidth(MaxWidth::list, _list);
    scroll->setWidget(capped);
    scroll->viewport()->setAutoFillBackground(false);
    capped->setAutoFillBackground(false);

    _stack->addWidget(_spinner);
    _stack->addWidget(_failed);
    _stack->addWidget(_empty);
    _stack->addWidget(scroll);
    setBody(new MaxWidth(MaxWidth::list, _stack));

    _agents = context.agentListProvider().watch([this] { render(); });
    onLocaleChange(this, [this] {
        appBar()->setTitle(l10n().logAgentPickerTitle());
        _failed->setTitle(l10n().logAgentPickerLoadFailed());
        _empty->setTitle(l10n().logAgentPickerEmptyTitle());
        _empty->setMessage(l10n().logAgentPickerEmptyMessage());
        render();
    });
}

void LogAgentPickerScreen::render() {
    const AsyncValue<QList<Agent>> state = _agents.state();
    if (state.hasError()) {
        _stack->setCurrentWidget(_failed);
        return;
    }
    if (!state.hasValue()) {
        _stack->setCurrentWidget(_spinner);
        return;
    }
    const QList<Agent> &agents = state.value();
    if (agents.isEmpty()) {
        _stack->setCurrentWidget(_empty);
        return;
    }
    QHash<qint64, ListTile *> kept;
    int position = 0;
    for (const Agent &agent : agents) {
        const qint64 id = agent.id.value_or(-1);
        ListTile *tile = _tiles.take(id);
        if (!tile) {
            auto *card = new Card();
            auto *cardLayout = new QVBoxLayout(card);
            cardLayout->setContentsMargins(0, 0, 0, 0);
            tile = new ListTile();
            cardLayout->addWidget(tile);
            tile->setObjectName(QStringLiteral("logAgentCard%1").arg(id));
            tile->setClickable(true);
            tile->setRadius(int(Theme::cardRadius));
            tile->setContentPadding(16);
            tile->setTrailing(new IconView(MaterialIcon::chevron_right, 24, ColorRole::onSurfaceVariant));
            tile->setAutoFillBackground(false);
            connect(tile, &ListTile::clicked, this, [this, id] {
                // One push per tap, however fast the clicks come.
                if (_pushing || _router.currentPage() != this) {
                    return;
                }
                _pushing = true;
                _router.push(QStringLiteral("/logs/%1").arg(id));
                QTimer::singleShot(0, this, [this] { _pushing = false; });
            });
        }
        if (auto *avatar = qobject_cast<AgentAvatar *>(tile->leading())) {
            avatar->setAgentType(agent.agentType);
        } else {
            tile->setLeading(new AgentAvatar(agent.agentType, 20));
        }
        tile->setTitle(agent.name);
        tile->setSubtitle(agent.username + QLatin1Char('@') + agent.host);
        tile->subtitleLabel()->setStyleFunction(
            [](const Theme &theme) { return monoStyle(12, theme.colors.onSurfaceVariant); });
        _cards->insertWidget(position++, tile->parentWidget());
        kept.insert(id, tile);
    }
    for (ListTile *gone : std::as_const(_tiles)) {
        gone->parentWidget()->deleteLater();
    }
    _tiles = kept;
    _stack->setCurrentIndex(3);
}
