/*
 * Shows every agent's forwards in one list, or a loading ring, an error or an empty state. render
 * reads the agent list watch and the status provider, builds the overview and flattens it into
 * rows. The overview reuses the conflicts while the agent list is unchanged. The rows are an
 * optional conflict banner, then for each agent a header row followed by one row per forward. The
 * delegate measures and paints those rows so each agent appears as one card: the header is its top
 * and the forwards its middle and end. Activating a header pushes that agent's route. render runs
 * on agent list changes, status changes and language changes.
 */
#include "features/agents/port_forwards_screen.h"

#include "core/providers/app_context.h"
#include "features/agents/port_forward_rows_model.h"
#include "lib/router/router.h"
#include "shared/agent_visuals.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/forward_status_chip.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/record_list.h"
#include "shared/widgets/themed.h"

#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using ForwardsListModel = RecordListModel<ForwardsListRow>;
using Kind = ForwardsListRow::Kind;

// The banner, each agent's card (its header, then its forwards) and the
// room between them, painted.
class ForwardsDelegate : public RecordRowDelegate {
public:
    // The banner.
    static constexpr int bannerPadX = 14;
    static constexpr int bannerPadY = 12;
    static constexpr int bannerIcon = 20;
    static constexpr int bannerSpacing = 12;
    // The card: room above its header and below its last forward.
    static constexpr int cardInset = 4;
    // The header, a two-line tile.
    static constexpr int tilePadX = 16;
    static constexpr int tilePadY = 8;
    static constexpr int tileSpacing = 16;
    static constexpr int tileMinHeight = 64;
    static constexpr int avatarSize = 18;
    static constexpr int chevronSize = 24;
    static constexpr int tileRadius = 12;
    // A forward.
    static constexpr int rowPadX = 16;
    static constexpr int rowPadY = 12;
    static constexpr int rowSpacing = 6;
    static constexpr int arrowSize = 18;
    static constexpr int arrowGap = 10;
    static constexpr int indent = 28;
    static constexpr int noteIcon = 15;
    static constexpr int noteGap = 6;

    // The list has 16 of padding on each side, and rows are 16 apart; within a card, each row's
    // group place joins its surface to its neighbours.
    explicit ForwardsDelegate(QObject *parent) : RecordRowDelegate(parent) {
        setListPadding(QMargins(16, 16, 16, 16));
        setRowGap(16);
        setMaxWidth(MaxWidth::list);
        setRowRadius(Theme::cardRadius);
    }

    static TextStyle bannerStyle(const Theme &t) { return t.text.bodySmall.withWeight(600); }
    static TextStyle describeStyle(const Theme &t) { return monoStyle(13, t.colors.onSurface); }
    static TextStyle noteStyle(const Theme &t) { return t.text.bodySmall; }

    static int tileHeight(const Theme &t) {
        const int texts = titleLinesHeight(agentNameStyle(t), agentDestinationStyle(t, 12));
        // The avatar takes avatarSize * 2 across, so 36 of height is reserved for it next to the
        // two title lines.
        return std::max(tileMinHeight, tilePadY + std::max(avatarSize * 2, texts) + tilePadY);
    }
    static int chipHeight(const Theme &t) { return forwardChipSize(ForwardChipLook{}, t).height(); }
    static int lineHeightOfForward(const Theme &t) {
        // One line holds the arrow, the description and the chip, so its height is the tallest of
        // the three, and each is centred in it.
        return std::max({arrowSize, lineHeight(describeStyle(t)), chipHeight(t)});
    }

    // Banner text and notes wrap, so row heights change with the row width.
    bool heightFollowsWidth() const override { return true; }

    GroupPlace groupPlace(const QModelIndex &index) const override {
        const ForwardsListRow &row = ForwardsListModel::rowOf(index);
        switch (row.kind) {
        case Kind::banner:
            return GroupPlace::alone;
        case Kind::agent:
            return GroupPlace::first;
        case Kind::forward:
            // Build skips agents with no forwards, so every header is followed by at least one
            // forward, and the last of them closes the card.
            return row.lastOfGroup ? GroupPlace::last : GroupPlace::inner;
        }
        return GroupPlace::alone;
    }

    // Only an agent's header opens something.
    bool isActivatable(const QModelIndex &index) const override {
        // Only headers are activatable, which matches the rowActivated handler that opens only
        // agent rows.
        return ForwardsListModel::rowOf(index).kind == Kind::agent;
    }

    // The heights must follow the painting exactly. For example, for a last forward whose line is
    // 24, with no error and one note 16 high: 12 + 24 + 6 + max(15, 16) + 12 + 4 = 74.
    int rowHeight(const QModelIndex &index) const override {
        const ForwardsListRow &row = ForwardsListModel::rowOf(index);
        const Theme &t = currentTheme();
        const int width = rowWidth();
        switch (row.kind) {
        case Kind::banner: {
            // The banner text is wrapped in the width left after both paddings, the icon and the
            // gap; at a width of 600 that is 600 - 28 - 20 - 12 = 540.
            const int text = wrappedTextHeight(bannerStyle(t), width - 2 * bannerPadX - bannerIcon - bannerSpacing,
                                               row.text);
            return bannerPadY + std::max(bannerIcon, text) + bannerPadY;
        }
        case Kind::agent:
            // The header row holds the gap at the card's top, the tile and the divider under it.
            return cardInset + tileHeight(t) + Theme::dividerThickness;
        case Kind::forward: {
            // inner is the width paintForward gives notes: r.right() - 16 - (r.left() + 16 + 28) +
            // 1 equals width - 60.
            const int inner = width - 2 * rowPadX - indent;
            int h = rowPadY + lineHeightOfForward(t);
            if (!row.error.isEmpty()) {
                h += rowSpacing + wrappedTextHeight(noteStyle(t), inner, row.error);
            }
            for (const QString &note : row.conflictNotes) {
                h += rowSpacing + std::max(noteIcon, wrappedTextHeight(noteStyle(t), inner - noteIcon - noteGap, note));
            }
            // Only the last forward adds the card's bottom gap, matching cardInset above the
            // header.
            return h + rowPadY + (row.lastOfGroup ? cardInset : 0);
        }
        }
        return 0;
    }

    void paintRow(QPainter &p, const RecordRowContext &row) const override {
        const ForwardsListRow &data = ForwardsListModel::rowOf(row.index);
        switch (data.kind) {
        case Kind::banner:
            paintBanner(p, row.rect, data);
            return;
        case Kind::agent:
            paintHeader(p, row, data);
            return;
        case Kind::forward:
            paintForward(p, row.rect, data);
            return;
        }
    }

private:
    static void paintBanner(QPainter &p, const QRect &r, const ForwardsListRow &data) {
        const Theme &t = currentTheme();
        const QColor warning = t.status.warning;
        p.setPen(Qt::NoPen);
        // The banner is filled with the warning colour at 12% opacity, and the icon and text are
        // drawn in full warning colour.
        p.setBrush(withOpacity(warning, 0.12));
        p.drawRoundedRect(QRectF(r), 12, 12);
        const QRect icon(r.left() + bannerPadX, r.top() + bannerPadY, bannerIcon, bannerIcon);
        drawIcon(p, MaterialIcon::warning_amber, icon, bannerIcon, warning);
        // QRect::right() is the last pixel inside the rect, so the text starts one pixel past the
        // icon plus the gap.
        const int left = icon.right() + 1 + bannerSpacing;
        drawWrappedText(p, QRect(left, r.top() + bannerPadY, r.right() - bannerPadX - left + 1, r.height()),
                        bannerStyle(t), warning, data.text);
    }

    static void paintHeader(QPainter &p, const RecordRowContext &row, const ForwardsListRow &data) {
        const Theme &t = currentTheme();
        const QRect r = row.rect;
        drawGroupSurface(p, r, GroupPlace::first, t.cardColor(), Theme::cardRadius);
        // The tile between the card's top and the divider takes the hover,
        // the press and the focus ring.
        RecordRowContext tile = row;
        // The tile leaves out the inset above and the divider below, so hover, press and focus are
        // drawn only over the header's content.
        tile.rect = QRect(r.left(), r.top() + cardInset, r.width(), r.height() - cardInset - Theme::dividerThickness);
        drawRowLayer(p, tile, tileRadius, RowLayer::tile, GroupPlace::first);
        const QRect &tr = tile.rect;
        paintAgentAvatar(p, QPointF(tr.left() + tilePadX + avatarSize, tr.top() + tr.height() / 2.0), avatarSize,
                         data.agentType);
        // The chevron is right-aligned inside the tile padding and centred vertically; the +1
        // accounts for QRect's inclusive right edge.
        const QRect chevron(tr.right() - tilePadX - chevronSize + 1, tr.top() + (tr.height() - chevronSize) / 2,
                            chevronSize, chevronSize);
        drawIcon(p, MaterialIcon::chevron_right, chevron, chevronSize, t.colors.onSurfaceVariant);
        const int textLeft = tr.left() + tilePadX + avatarSize * 2 + tileSpacing;
        const int width = chevron.left() - tileSpacing - textLeft;
        drawTitleLines(p, QRect(textLeft, tr.top(), width, tr.height()), agentNameStyle(t), data.text,
                       agentDestinationStyle(t, 12), data.destination);
        // The divider fills the last dividerThickness pixel rows of the header row, which
        // rowHeight reserved for it.
        p.fillRect(QRect(r.left(), r.bottom() - Theme::dividerThickness + 1, r.width(), Theme::dividerThickness),
                   t.colors.outlineVariant);
    }

    // The layout here must match rowHeight. The note width right - noteLeft + 1 is the same as
    // rowHeight's inner, and conflict text gets that width less noteIcon and noteGap.
    static void paintForward(QPainter &p, const QRect &r, const ForwardsListRow &data) {
        const Theme &t = currentTheme();
        drawGroupSurface(p, r, data.lastOfGroup ? GroupPlace::last : GroupPlace::inner, t.cardColor(),
                         Theme::cardRadius);
        const int left = r.left() + rowPadX;
        const int right = r.right() - rowPadX;
        const int lineH = lineHeightOfForward(t);
        int y = r.top() + rowPadY;
        drawIcon(p, data.local ? MaterialIcon::south_west : MaterialIcon::north_east,
                 QRect(left, y + (lineH - arrowSize) / 2, arrowSize, arrowSize), arrowSize, t.colors.onSurfaceVariant);
        ForwardChipLook chip{data.chipText, std::nullopt};
        // The chip is given a state colour only when a status exists; otherwise its look is left
        // at its default.
        if (data.chipState) {
            chip.color = forwardStateColor(t, *data.chipState);
        }
        const QSize chipSize = forwardChipSize(chip, t);
        const QRect chipRect(right - chipSize.width() + 1, y + (lineH - chipSize.height()) / 2, chipSize.width(),
                             chipSize.height());
        paintForwardChip(p, chipRect, chip, t);
        const int describeLeft = left + arrowSize + arrowGap;
        const TextStyle describe = describeStyle(t);
        // The description is elided, not wrapped, into the room between the arrow and the chip, so
        // the line keeps a single height.
        drawElidedText(p, QRect(describeLeft, y, chipRect.left() - arrowGap - describeLeft, lineH), describe,
                       *describe.color, data.text);
        y += lineH;
        const int noteLeft = left + indent;
        const int noteWidth = right - noteLeft + 1;
        const TextStyle note = noteStyle(t);
        if (!data.error.isEmpty()) {
            y += rowSpacing;
            const int h = wrappedTextHeight(note, noteWidth, data.error);
            drawWrappedText(p, QRect(noteLeft, y, noteWidth, h), note, t.colors.error, data.error);
            y += h;
        }
        const QColor warning = t.status.warning;
        for (const QString &text : data.conflictNotes) {
            y += rowSpacing;
            const int textLeft = noteLeft + noteIcon + noteGap;
            const int h = wrappedTextHeight(note, right - textLeft + 1, text);
            drawIcon(p, MaterialIcon::warning_amber, QRect(noteLeft, y, noteIcon, noteIcon), noteIcon, warning);
            drawWrappedText(p, QRect(textLeft, y, right - textLeft + 1, h), note, warning, text);
            // A note advances by at least the icon's height, as in rowHeight, even when its text
            // is shorter.
            y += std::max(noteIcon, h);
        }
    }
};

// The rows of the list for what the overview shows, in the current language.
QList<ForwardsListRow> listRows(const forwards_overview::Overview &overview) {
    // The banner comes only when there are conflicts, and it has its own fixed id. Headers and
    // forwards take ids built from the agent id and position, so the keyed model can match rows
    // across renders.
    QList<ForwardsListRow> rows;
    if (overview.conflictCount > 0) {
        ForwardsListRow banner;
        banner.kind = Kind::banner;
        banner.id = PortForwardsScreen::bannerRowId;
        banner.text = l10n().forwardsConflictBanner(overview.conflictCount);
        rows.append(std::move(banner));
    }
    const Theme &theme = currentTheme();
    for (const forwards_overview::Group &group : overview.groups) {
        // An agent without an id is given -1, the same key build used to look up its conflicts and
        // statuses.
        const qint64 agentId = group.agent.id.value_or(-1);
        ForwardsListRow header;
        header.kind = Kind::agent;
        header.id = PortForwardsScreen::agentRowId(agentId);
        header.agentId = agentId;
        header.text = group.agent.name;
        header.agentType = group.agent.agentType;
        header.destination = group.agent.username + u'@' + group.agent.host;
        rows.append(std::move(header));
        for (int i = 0; i < group.rows.size(); ++i) {
            const forwards_overview::Row &forward = group.rows[i];
            ForwardsListRow row;
            row.kind = Kind::forward;
            row.id = PortForwardsScreen::forwardRowId(agentId, i);
            row.agentId = agentId;
            row.text = forward.forward.describe();
            row.local = forward.forward.direction() == PortForwardDirection::local;
            // The chip text is computed for every forward, with or without a status; the state and
            // error are set only when a status exists.
            row.chipText = forwardChipLook(l10n(), theme, forward.forward, forward.status).text;
            if (forward.status) {
                row.chipState = forward.status->state;
                row.error = forward.status->error.value_or(QString());
            }
            for (const ForwardConflict &conflict : forward.conflicts) {
                row.conflictNotes.append(forward_rows::conflictText(conflict));
            }
            // This flag drives both the group place and the extra bottom gap of the card's last
            // row.
            row.lastOfGroup = i == group.rows.size() - 1;
            rows.append(std::move(row));
        }
    }
    return rows;
}

// Builds each row's readable text by joining its parts with ", ". For example, a header reads as
// its name, then user@host. A forward adds its chip text, its error when there is one and its
// conflict notes; the banner is its text alone.
QString readableText(const ForwardsListRow &row) {
    QStringList parts{row.text};
    if (row.kind == Kind::agent) {
        parts << row.destination;
    } else if (row.kind == Kind::forward) {
        parts << row.chipText;
        if (!row.error.isEmpty()) {
            parts << row.error;
        }
        parts << row.conflictNotes;
    }
    return parts.join(QLatin1String(", "));
}

} // namespace

// Shifting by 20 leaves 2^20 ids per agent. For agent 3 the header is 3 << 20 = 3145728, and its
// forwards start at 3145729.
qint64 PortForwardsScreen::agentRowId(qint64 agentId) { return agentId << 20; }

// The + 1 keeps forward 0 from sharing the header's id.
qint64 PortForwardsScreen::forwardRowId(qint64 agentId, int index) { return (agentId << 20) + 1 + index; }

PortForwardsScreen::PortForwardsScreen(AppContext &context, Router &router, QWidget *parent)
    : PageScaffold(QString(), parent), _context(context), _router(router) {
    setObjectName(QStringLiteral("portForwardsScreen"));
    // The stack pages are the loading ring, the failure state, the empty state and the list;
    // render picks one of them.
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
    _view = new RecordListView();
    _view->setObjectName(QStringLiteral("forwardsList"));
    // Each agent's header is a stop of Tab, as a row of buttons would be.
    _view->setTabKeyNavigation(true);
    // Records are keyed by the row id, which is what find, ids and rowActivated work with.
    _model = new ForwardsListModel([](const ForwardsListRow &row) { return row.id; }, _view);
    _model->setTextOf(readableText);
    _view->setRecordDelegate(new ForwardsDelegate(_view));
    _view->setModel(_model);
    _stack->addWidget(_view);
    setBody(_stack);
    connect(_view, &RecordListView::rowActivated, this, [this](qint64 id) {
        // Only header rows navigate. An id that is no longer in the model finds no row and does
        // nothing.
        if (const ForwardsListRow *row = _model->find(id); row && row->kind == Kind::agent) {
            _router.push(QStringLiteral("/agents/%1").arg(row->agentId));
        }
    });

    // The watch handle is kept in _listWatch, and its state is read on each render.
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

// The status connection is broken before the base destructors run, so a status change during
// teardown cannot call render on a half-destroyed screen.
PortForwardsScreen::~PortForwardsScreen() { disconnect(_statusConnection); }

QList<qint64> PortForwardsScreen::shownIds() const { return _model->ids(); }

const ForwardsListRow *PortForwardsScreen::rowFor(qint64 id) const { return _model->find(id); }

void PortForwardsScreen::render() {
    const auto state = _listWatch.state();
    // An error is shown only when no load is in progress. During a reload the screen falls through
    // to the value if there is one, and to the loading ring if not.
    if (state.hasError() && !state.isLoading()) {
        _failed->setTitle(l10n().errorWithDetail(state.errorText()));
        _stack->setCurrentWidget(_failed);
        return;
    }
    if (!state.hasValue()) {
        _stack->setCurrentWidget(_loading);
        return;
    }
    const QList<Agent> &agents = state.value();
    // _conflictsOf holds a copy that shares the agent list's data. While the list is not replaced,
    // the check is a cheap identity test and the conflicts from before are reused.
    if (!agents.isSharedWith(_conflictsOf)) {
        // Found again only for a new agent list, not for every status.
        _conflicts = findAllConflicts(agents);
        _conflictsOf = agents;
    }
    _overview = forwards_overview::build(agents, _context.forwardStatusProvider().statuses(), _conflicts);
    if (_overview.groups.isEmpty()) {
        // The records are cleared even though the list is hidden, so shownIds and rowFor report
        // nothing from before.
        _model->setRecords({});
        _stack->setCurrentWidget(_empty);
        return;
    }
    // Keyed rows: only what changed is repainted, and the scroll position
    // and the current row stay.
    _model->setRecords(listRows(_overview));
    _stack->setCurrentWidget(_view);
}
