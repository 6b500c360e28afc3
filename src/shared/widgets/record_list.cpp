/*
 * Provides a list of records shown as custom-painted rows, together with the helpers that paint
 * them. The model keeps record ids in display order and leaves row text, lookup and per-row
 * storage to subclasses. The delegate places each row inside list padding and an optional maximum
 * width, with gaps between groups, and leaves painting, clickable parts, tooltips and key bindings
 * to subclasses. Free drawing functions share one static font cache. The view tracks hover and
 * press by id and part, turns matching releases and keys into rowActivated or partActivated, skips
 * rows that cannot be current, and paints drag-by-handle reordering itself. A drag ends in
 * requestMove, which moves the model row and emits reorderRequested.
 */
#include "shared/widgets/record_list.h"

#include "shared/paint_cache.h"
#include "shared/theme_controller.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/themed.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// --- Model ------------------------------------------------------------------

int RecordListModelBase::rowCount(const QModelIndex &parent) const {
    // A flat list: any valid parent has no child rows.
    return parent.isValid() ? 0 : static_cast<int>(_ids.size());
}

QVariant RecordListModelBase::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _ids.size()) {
        return {};
    }
    // idRole gives the record id, display and accessible roles give rowText, and every other role
    // gives nothing.
    if (role == idRole) {
        return _ids[index.row()];
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return rowText(index.row());
    }
    return {};
}

QModelIndex RecordListModelBase::indexOfId(qint64 id) const {
    const int row = rowOfId(id);
    // An unknown id has row -1 and so gives an invalid index.
    return row < 0 ? QModelIndex() : index(row);
}

void RecordListModelBase::moveRecord(int from, int to) {
    const int count = static_cast<int>(_ids.size());
    // Out-of-range and same-place moves are ignored, so beginMoveRows never gets a range it would
    // reject.
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) {
        return;
    }
    // Qt's destination counts rows before the removal, so moving down needs to + 1. Example: 1 → 3
    // passes destination 4 and ends at index 3, as QList::move(1, 3) does.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    _ids.move(from, to);
    // Subclass storage moves inside the begin/end pair, so views never see the ids and the stored
    // data out of step.
    moveStored(from, to);
    endMoveRows();
}

// --- Delegate -----------------------------------------------------------------

RecordRowDelegate::RecordRowDelegate(QObject *parent) : QAbstractItemDelegate(parent) {}

// The row is capped at _maxWidth, centred, and inset by the side padding. Example: width 1000, max
// 600, padding 16/16 gives room 600, left 200 + 16 = 216 and width 568. The width never goes below
// 0.
QRect RecordRowDelegate::rowRectAt(int top, int width, int height) const {
    int room = width;
    if (_maxWidth > 0 && room > _maxWidth) {
        room = _maxWidth;
    }
    const int left = (width - room) / 2 + _padding.left();
    return QRect(left, top, std::max(0, room - _padding.left() - _padding.right()), height);
}

QRect RecordRowDelegate::rowRect(const QRect &itemRect, const QModelIndex &index) const {
    // Only the first row carries the top padding, which matches the extra height sizeHint gives
    // it.
    const int top = itemRect.top() + (index.row() == 0 ? _padding.top() : 0);
    QRect r = rowRectAt(top, itemRect.width(), rowHeight(index));
    r.translate(itemRect.left(), 0);
    return r;
}

int RecordRowDelegate::rowWidth() const {
    const auto *view = qobject_cast<const RecordListView *>(parent());
    // Without a RecordListView parent there is no viewport to measure, so the width is 0.
    return view ? rowRectAt(0, view->viewport()->width(), 0).width() : 0;
}

GroupPlace RecordRowDelegate::groupPlace(const QModelIndex &) const { return GroupPlace::alone; }

bool RecordRowDelegate::isActivatable(const QModelIndex &) const { return true; }

int RecordRowDelegate::gapBelow(const QModelIndex &index) const {
    const int count = index.model() ? index.model()->rowCount() : 0;
    // The last row has no gap; sizeHint gives it the bottom padding instead.
    if (index.row() >= count - 1) {
        return 0;
    }
    const GroupPlace place = groupPlace(index);
    // Rows that start or continue a group sit flush against the next row; alone and last rows get
    // _gap below.
    return place == GroupPlace::first || place == GroupPlace::inner ? 0 : _gap;
}

QList<RecordRowPart> RecordRowDelegate::parts(const RecordRowContext &) const { return {}; }

int RecordRowDelegate::partForKey(int) const { return -1; }

QString RecordRowDelegate::toolTip(const RecordRowContext &, int) const { return {}; }

// The first part whose rect holds the point wins, so overlapping parts resolve in list order. A
// point in no part is the body.
int RecordRowDelegate::partAt(const RecordRowContext &row, QPoint at) const {
    for (const RecordRowPart &part : parts(row)) {
        if (part.rect.contains(at)) {
            return part.part;
        }
    }
    return bodyPart;
}

QSize RecordRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    const int count = index.model() ? index.model()->rowCount() : 0;
    int h = rowHeight(index);
    if (index.row() == 0) {
        h += _padding.top();
    }
    // Example with rows 56 tall, padding 8/8 and gap 4 for three alone rows: heights 68, 60 and
    // 64.
    h += index.row() == count - 1 ? _padding.bottom() : gapBelow(index);
    // As wide as the view makes it: no width of its own.
    return {1, h};
}

void RecordRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *view = qobject_cast<const RecordListView *>(option.widget);
    // When painted outside a RecordListView the row gets a default state (not hovered, pressed or
    // lifted).
    const RecordRowState state = view ? view->rowState(index) : RecordRowState{};
    paintAt(*painter, index, rowRect(option.rect, index), state);
}

// Shared by paint and by the view's drag painting, which passes rects of its own.
void RecordRowDelegate::paintAt(QPainter &painter, const QModelIndex &index, const QRect &rect,
                                const RecordRowState &state) const {
    RecordRowContext row;
    row.index = index;
    row.id = index.data(RecordListModelBase::idRole).toLongLong();
    row.rect = rect;
    row.state = state;
    const auto *view = qobject_cast<const RecordListView *>(parent());
    row.reorderable = view && view->isReorderEnabled();
    _painted.append(row.id);
    // save/restore keeps paintRow's pen, brush and font changes from leaking into the next row.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (state.lifted) {
        // Raised above the others: a soft shadow and an opaque surface, so
        // the rows it passes do not show through.
        const Theme &t = currentTheme();
        painter.setPen(Qt::NoPen);
        // Three rounded rects, each grown by i px and shifted 2 px down with opacity 0.08 × i.
        // They are drawn largest first and overlap, so the shade darkens toward the row.
        for (int i = 3; i >= 1; --i) {
            painter.setBrush(withOpacity(t.colors.shadow.isValid() ? t.colors.shadow : QColor(Qt::black), 0.08 * i));
            painter.drawRoundedRect(QRectF(rect).adjusted(-i, -i + 2, i, i + 2), _radius + i, _radius + i);
        }
        painter.setBrush(t.colors.surfaceContainerHigh);
        painter.drawRoundedRect(QRectF(rect), _radius, _radius);
    }
    paintRow(painter, row);
    painter.restore();
}

// --- Painting helpers ---------------------------------------------------------

namespace {

// The fonts of the text styles rows are painted in, made once. A font finds
// its font engine on first use and keeps it, so rows painted in the same
// style do not look their font up again (that lookup is most of the cost of
// a short line). Copies share the made font. Made again when the
// application's font, which every style starts from, or the installed fonts
// change.
struct FontCache {
    struct Entry {
        TextStyle style;
        QFont font;
    };
    // The application font the cache was built from; a change of it empties the cache.
    QFont base;
    std::vector<Entry> styles;
    // Icon fonts by pixel size.
    std::vector<std::pair<int, QFont>> icons;
    // Heights of wrapped texts by style, width and text.
    QHash<QString, int> wrapped;

    // Everything is emptied together, including the wrapped heights whose keys hold style indexes.
    // The 64-style and 8192-height limits bound the cache's growth.
    void check() {
        static bool fontsChanged = false;
        // A function-local static, initialised once, so the connection to fontDatabaseChanged is
        // made only on the first check.
        static const QMetaObject::Connection forget =
            QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, [] { fontsChanged = true; });
        Q_UNUSED(forget);
        if (fontsChanged || !(base == QGuiApplication::font()) || styles.size() > 64 || wrapped.size() > 8192) {
            fontsChanged = false;
            base = QGuiApplication::font();
            styles.clear();
            icons.clear();
            wrapped.clear();
        }
    }
    // A linear search by equality; a style is turned into a font only the first time it is seen.
    int indexOf(const TextStyle &style) {
        check();
        for (size_t i = 0; i < styles.size(); ++i) {
            if (styles[i].style == style) {
                return static_cast<int>(i);
            }
        }
        styles.push_back({style, style.font()});
        return static_cast<int>(styles.size()) - 1;
    }
    // indexOf may empty and refill the list, so the index it returns is used at once.
    QFont font(const TextStyle &style) { return styles[static_cast<size_t>(indexOf(style))].font; }
    QFont icon(int size) {
        check();
        for (const auto &[iconSize, font] : icons) {
            if (iconSize == size) {
                return font;
            }
        }
        icons.emplace_back(size, materialIconFont(size));
        return icons.back().second;
    }
};

// Built on first use and kept for the life of the program.
FontCache &fontCache() {
    static FontCache cache;
    return cache;
}

} // namespace

// A shade over a part: 12% of onSurface when pressed, otherwise 8% when hovered.
void drawPartLayer(QPainter &painter, const QRectF &shape, double radius, bool hovered, bool pressed) {
    if (!hovered && !pressed) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(currentTheme().colors.onSurface, pressed ? 0.12 : 0.08));
    painter.drawRoundedRect(shape, radius, radius);
    painter.restore();
}

namespace {

// The shade of a row's layer while it is hovered or pressed.
std::optional<QColor> rowShade(const RecordRowContext &row, RowLayer layer) {
    // Only a press on the body shades the row, so pressing one of its parts does not shade it all.
    // A lifted row gets no hover shade.
    const bool pressed = row.state.pressed && row.state.pressedPart == RecordRowDelegate::bodyPart;
    const bool hovered = row.state.hovered && !row.state.lifted;
    if (!pressed && !hovered) {
        return std::nullopt;
    }
    const double hover = layer == RowLayer::tile ? 0.08 : 0.04;
    const double press = layer == RowLayer::tile ? 0.12 : 0.10;
    return withOpacity(currentTheme().colors.onSurface, pressed ? press : hover);
}

} // namespace

void drawRowLayer(QPainter &painter, const RecordRowContext &row, double radius, RowLayer layer) {
    // The shade goes first so that the focus ring is drawn over it.
    if (const std::optional<QColor> shade = rowShade(row, layer)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(*shade);
        painter.drawRoundedRect(QRectF(row.rect), radius, radius);
        painter.restore();
    }
    if (row.state.focusRing) {
        paintFocusRing(painter, QRectF(row.rect), radius, currentTheme());
    }
}

void drawRowLayer(QPainter &painter, const RecordRowContext &row, double radius, RowLayer layer, GroupPlace place) {
    if (place == GroupPlace::alone) {
        drawRowLayer(painter, row, radius, layer);
        return;
    }
    const std::optional<QColor> shade = rowShade(row, layer);
    if (!shade && !row.state.focusRing) {
        return;
    }
    const QRectF rect(row.rect);
    // The radius is clamped to half the shorter side; e.g. a 40 px tall row asked for 28 gets 20.
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    QPainterPath shape;
    shape.addRoundedRect(rect, r, r);
    // Square corners where the group goes on: the rounded shape united with
    // a plain rectangle over the half on that side.
    if (place != GroupPlace::first) {
        QPainterPath square;
        square.addRect(QRectF(rect.left(), rect.top(), rect.width(), rect.height() / 2));
        shape = shape.united(square);
    }
    if (place != GroupPlace::last) {
        QPainterPath square;
        square.addRect(QRectF(rect.left(), rect.center().y(), rect.width(), rect.height() / 2));
        shape = shape.united(square);
    }
    if (shade) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(*shade);
        painter.drawPath(shape);
        painter.restore();
    }
    if (row.state.focusRing) {
        // The ring follows the same joined shape, square where the group goes on.
        paintFocusRing(painter, shape, currentTheme());
    }
}

void drawCardRow(QPainter &painter, const RecordRowContext &row, RowLayer layer) {
    const QColor card = currentTheme().cardColor();
    painter.setPen(Qt::NoPen);
    painter.setBrush(card);
    // A plain card first, then the hover and focus layer with the same radius.
    paint_cache::drawRoundedRect(painter, QRectF(row.rect), Theme::cardRadius, card);
    drawRowLayer(painter, row, Theme::cardRadius, layer);
}

void drawElidedText(QPainter &painter, const QRect &rect, const TextStyle &style, const QColor &color,
                    const QString &text, Qt::Alignment alignment) {
    // Nothing is drawn for empty text or a rect with no width.
    if (rect.width() <= 0 || text.isEmpty()) {
        return;
    }
    const QFont font = fontCache().font(style);
    // One line: line breaks of outside text read as spaces.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter.setFont(font);
    painter.setPen(color);
    // Single line and elided to the rect's width, so long text ends in an ellipsis instead of
    // spilling out.
    paint_cache::drawLine(painter, rect, static_cast<int>(alignment) | Qt::TextSingleLine,
                          paint_cache::elided(font, line, rect.width()));
}

QFont cachedFont(const TextStyle &style) { return fontCache().font(style); }

int lineHeight(const TextStyle &style) { return QFontMetrics(fontCache().font(style)).height(); }

int titleLinesHeight(const TextStyle &titleStyle, const TextStyle &subtitleStyle) {
    // The 2 px matches the space drawTitleLines leaves between the two lines.
    return lineHeight(titleStyle) + 2 + lineHeight(subtitleStyle);
}

void drawTitleLines(QPainter &painter, const QRect &rect, const TextStyle &titleStyle, const QString &title,
                    const TextStyle &subtitleStyle, const QString &subtitle, LinePlacement placement) {
    // An empty subtitle leaves the title alone, centred in the rect.
    const bool alone = subtitle.isEmpty();
    int titleHeight = lineHeight(titleStyle);
    int subtitleHeight = alone ? 0 : lineHeight(subtitleStyle);
    const int total = titleHeight + (alone ? 0 : 2 + subtitleHeight);
    // Centred, e.g. a 56 px rect with lines of 20 and 16: total 38, so the title starts 9 px down.
    int top = rect.top() + (rect.height() - total) / 2;
    // Spread: the extra space goes half to each line's box, the odd pixel to the subtitle; e.g. 17
    // extra gives 8 and 9.
    if (placement == LinePlacement::spread && !alone) {
        top = rect.top();
        const int extra = rect.height() - total;
        if (extra > 0) {
            titleHeight += extra / 2;
            subtitleHeight += extra - extra / 2;
        }
    }
    // Both styles' colors are read with *, so callers pass styles that have a color set.
    drawElidedText(painter, QRect(rect.left(), top, rect.width(), titleHeight), titleStyle, *titleStyle.color, title);
    if (!alone) {
        drawElidedText(painter, QRect(rect.left(), top + titleHeight + 2, rect.width(), subtitleHeight), subtitleStyle,
                       *subtitleStyle.color, subtitle);
    }
}

namespace {

// Breaks `text` into lines `width` wide (line breaks kept); the height of
// the lines.
double layOutWrapped(QTextLayout &layout, int width) {
    QTextOption option;
    // Breaking anywhere lets a long word with no spaces still fit the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        // Lines are stacked from y = 0; the total is the height of the text.
        y += line.height();
    }
    layout.endLayout();
    return y;
}

QString wrappableText(const QString &text) {
    QString lines = text;
    // CR is dropped and LF becomes a Unicode line separator, which QTextLayout breaks on, so CRLF
    // text breaks once per line.
    lines.remove(QLatin1Char('\r'));
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return lines;
}

} // namespace

int wrappedTextHeight(const TextStyle &style, int width, const QString &text) {
    if (text.isEmpty()) {
        return 0;
    }
    // With no width to wrap in, the text counts as one line.
    if (width <= 0) {
        return lineHeight(style);
    }
    // Rows are measured on every layout of the list, and many say the same.
    FontCache &cache = fontCache();
    const int styleIndex = cache.indexOf(style);
    // The key is style index, width and text, e.g. "3:240:Hello". Indexes stay valid for the keys
    // because check() empties both together.
    const QString key = QString::number(styleIndex) + u':' + QString::number(width) + u':' + text;
    if (const auto known = cache.wrapped.constFind(key); known != cache.wrapped.cend()) {
        return *known;
    }
    QTextLayout layout(wrappableText(text), cache.styles[static_cast<size_t>(styleIndex)].font);
    // Rounded up, so fractional line heights never leave the last line clipped.
    const int height = static_cast<int>(std::ceil(layOutWrapped(layout, width)));
    cache.wrapped.insert(key, height);
    return height;
}

void drawWrappedText(QPainter &painter, const QRect &rect, const TextStyle &style, const QColor &color,
                     const QString &text) {
    if (rect.width() <= 0 || text.isEmpty()) {
        return;
    }
    // Laid out again on every paint; only heights are cached.
    QTextLayout layout(wrappableText(text), fontCache().font(style));
    layOutWrapped(layout, rect.width());
    painter.save();
    painter.setPen(color);
    layout.draw(&painter, rect.topLeft());
    painter.restore();
}

void drawGroupSurface(QPainter &painter, const QRect &rect, GroupPlace place, const QColor &color, double radius) {
    const bool top = place == GroupPlace::alone || place == GroupPlace::first;
    const bool bottom = place == GroupPlace::alone || place == GroupPlace::last;
    // One rounded shape over the whole group, cut to this row: the rows of a
    // group join without a seam.
    QRectF shape = QRectF(rect).adjusted(0.5, top ? 0.5 : 0, -0.5, bottom ? -0.5 : 0);
    if (!top) {
        // On a joining side the shape runs radius + 1 px past the row, so its rounded corners fall
        // outside the row's rect and the edge meets the next row square.
        shape.setTop(rect.top() - radius - 1);
    }
    if (!bottom) {
        shape.setBottom(rect.bottom() + 1 + radius + 1);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paint_cache::drawRoundedRect(painter, shape, radius, color, QPen(Qt::NoPen), rect);
    painter.restore();
}

void drawIcon(QPainter &painter, MaterialIcon icon, const QRectF &rect, int size, const QColor &color) {
    painter.setFont(fontCache().icon(size));
    painter.setPen(color);
    paint_cache::drawLine(painter, rect, Qt::AlignCenter, materialIconText(icon));
}

QSize chipSize(const QString &text, const TextStyle &style) {
    const QFontMetrics metrics(fontCache().font(style));
    // 12 px of padding on each side of the text, 28 px high.
    return {12 + metrics.horizontalAdvance(text) + 12, 28};
}

void drawChip(QPainter &painter, const QRect &rect, const QString &text, const TextStyle &style,
              const QColor &background, const QColor &foreground, std::optional<QColor> border) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // The radius is half the height, so both ends are fully round.
    paint_cache::drawRoundedRect(painter, r, r.height() / 2, background, border ? QPen(*border, 1) : QPen(Qt::NoPen));
    painter.setFont(fontCache().font(style));
    painter.setPen(foreground);
    paint_cache::drawLine(painter, rect.adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

// --- View -------------------------------------------------------------------

RecordListView::RecordListView(QWidget *parent) : QListView(parent) {
    // Rows are painted by the delegate and activated by the view's own mouse and key handling, so
    // selection, editing and item dragging are all off.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setUniformItemSizes(false);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Tracking on the viewport lets hover follow the pointer without a button held.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // Each arrow click or scroll step moves 24 px, since scrolling is per pixel.
    verticalScrollBar()->setSingleStep(24);
    onThemeChange(this, [this] { viewport()->update(); });
}

void RecordListView::setRecordDelegate(RecordRowDelegate *delegate) {
    _delegate = delegate;
    // Kept typed as well, for the row layout and parts that QAbstractItemDelegate lacks.
    setItemDelegate(delegate);
}

RecordListModelBase *RecordListView::recordModel() const { return qobject_cast<RecordListModelBase *>(model()); }

void RecordListView::setReorderEnabled(bool enabled) {
    if (enabled == _reorder) {
        return;
    }
    _reorder = enabled;
    // Turning reordering off mid-drag drops the lift without moving anything.
    if (!enabled && _drag) {
        _drag.reset();
        viewport()->unsetCursor();
    }
    viewport()->update();
}

qint64 RecordListView::currentId() const {
    const QModelIndex current = currentIndex();
    // -1 when there is no current row.
    return current.isValid() ? current.data(RecordListModelBase::idRole).toLongLong() : -1;
}

void RecordListView::setCurrentId(qint64 id) {
    if (RecordListModelBase *m = recordModel()) {
        setCurrentIndex(m->indexOfId(id));
    }
}

// State is matched by id, not row, so hover and press stay on a record when rows move. Hover and
// the focus ring are hidden while a row is lifted.
RecordRowState RecordListView::rowState(const QModelIndex &index) const {
    RecordRowState state;
    const qint64 id = index.data(RecordListModelBase::idRole).toLongLong();
    state.hovered = id == _hoverId && !_drag;
    state.hoveredPart = state.hovered ? _hoverPart : -1;
    state.pressed = id == _pressId;
    state.pressedPart = state.pressed ? _pressPart : -1;
    state.focusRing = showsFocusRing() && !_drag && currentIndex().row() == index.row();
    state.lifted = _drag && _drag->id == id;
    return state;
}

bool RecordListView::activatable(const QModelIndex &index) const {
    // With no delegate every valid row can be current.
    return index.isValid() && (!_delegate || _delegate->isActivatable(index));
}

// Scans from `row` itself in steps of `step`; an invalid index when no row on that side can be
// current.
QModelIndex RecordListView::activatableFrom(int row, int step) const {
    const int count = model() ? model()->rowCount() : 0;
    for (; row >= 0 && row < count; row += step) {
        const QModelIndex index = model()->index(row, 0);
        if (activatable(index)) {
            return index;
        }
    }
    return {};
}

// The switch below searches up for upward moves and down for downward ones, staying on the current
// row if nothing is found. For page moves, Home and End it tries the other direction too, so some
// reachable row is found if one exists.
QModelIndex RecordListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex next = QListView::moveCursor(action, modifiers);
    if (!next.isValid() || activatable(next)) {
        return next;
    }
    // Rows that only show are passed by: on to the next row that can be
    // current, in the direction of the move.
    switch (action) {
    case MoveUp:
    case MoveLeft:
    case MovePrevious: {
        const QModelIndex found = activatableFrom(next.row(), -1);
        return found.isValid() ? found : currentIndex();
    }
    case MoveDown:
    case MoveRight:
    case MoveNext: {
        const QModelIndex found = activatableFrom(next.row(), 1);
        return found.isValid() ? found : currentIndex();
    }
    case MovePageUp:
    case MoveEnd: {
        const QModelIndex found = activatableFrom(next.row(), -1);
        return found.isValid() ? found : activatableFrom(next.row(), 1);
    }
    case MovePageDown:
    case MoveHome: {
        const QModelIndex found = activatableFrom(next.row(), 1);
        return found.isValid() ? found : activatableFrom(next.row(), -1);
    }
    }
    return currentIndex();
}

RecordRowContext RecordListView::contextFor(const QModelIndex &index) const {
    RecordRowContext row;
    row.index = index;
    row.id = index.data(RecordListModelBase::idRole).toLongLong();
    // The rect is the delegate's inset row, not the whole item, so clicks in padding or gaps miss
    // it.
    row.rect = _delegate ? _delegate->rowRect(visualRect(index), index) : visualRect(index);
    row.state = rowState(index);
    row.reorderable = _reorder;
    return row;
}

QRect RecordListView::rowRect(qint64 id) const {
    RecordListModelBase *m = recordModel();
    const QModelIndex index = m ? m->indexOfId(id) : QModelIndex();
    return index.isValid() ? contextFor(index).rect : QRect();
}

QList<qint64> RecordListView::idsNearView(int margin) {
    RecordListModelBase *m = recordModel();
    // The viewport grown by `margin` above and below; rows touching it are returned.
    const QRect area = viewport()->rect().adjusted(0, -margin, 0, margin);
    if (!m || viewport()->rect().isEmpty()) {
        return {};
    }
    // Pending layout is done first, so visualRect reflects the current rows.
    executeDelayedItemsLayout();
    // Rows are stacked top to bottom: the first one that ends below the
    // area's top, then on while they start above its bottom.
    const int count = m->rowCount();
    int low = 0;
    int high = count;
    // A binary search for the first row whose bottom is at or below the area's top; it relies on
    // rows being stacked in order.
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (visualRect(m->index(mid)).bottom() < area.top()) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    QList<qint64> ids;
    for (int row = low; row < count; ++row) {
        if (visualRect(m->index(row)).top() > area.bottom()) {
            break;
        }
        ids.append(m->idAt(row));
    }
    return ids;
}

QRect RecordListView::partRect(qint64 id, int part) const {
    RecordListModelBase *m = recordModel();
    const QModelIndex index = m ? m->indexOfId(id) : QModelIndex();
    if (!index.isValid() || !_delegate) {
        return {};
    }
    const RecordRowContext row = contextFor(index);
    // The body is the whole row rect; an unknown part gives an empty rect.
    if (part == RecordRowDelegate::bodyPart) {
        return row.rect;
    }
    for (const RecordRowPart &p : _delegate->parts(row)) {
        if (p.part == part) {
            return p.rect;
        }
    }
    return {};
}

void RecordListView::updateRow(qint64 id) {
    RecordListModelBase *m = recordModel();
    const QModelIndex index = m ? m->indexOfId(id) : QModelIndex();
    if (index.isValid()) {
        viewport()->update(visualRect(index));
    }
}

void RecordListView::setHover(qint64 id, int part) {
    if (id == _hoverId && part == _hoverPart) {
        return;
    }
    // Only the row losing hover and the row gaining it are repainted.
    const qint64 before = _hoverId;
    _hoverId = id;
    _hoverPart = part;
    updateRow(before);
    if (id != before) {
        updateRow(id);
    }
}

void RecordListView::updateCursor(const QModelIndex &index, int part) {
    if (!index.isValid()) {
        // An open hand over a handle when reordering is on, a pointing hand over anything else
        // that reacts, the default elsewhere.
        viewport()->unsetCursor();
    } else if (part == RecordRowDelegate::handlePart && _reorder) {
        viewport()->setCursor(Qt::OpenHandCursor);
    } else {
        viewport()->setCursor(Qt::PointingHandCursor);
    }
}

void RecordListView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !_delegate) {
        // Other buttons are ignored, so a parent can still handle them.
        event->ignore();
        return;
    }
    _keyboardFocus = false;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // Focus moves even when the press lands on empty space.
    if (focusPolicy() & Qt::ClickFocus) {
        setFocus(Qt::MouseFocusReason);
    }
    if (!index.isValid()) {
        return;
    }
    const RecordRowContext row = contextFor(index);
    if (!row.rect.contains(at)) {
        return;
    }
    const int part = _delegate->partAt(row, at);
    // The body of a row that cannot be current does nothing, but its parts still take presses.
    if (part == RecordRowDelegate::bodyPart && !activatable(index)) {
        return;
    }
    setCurrentIndex(index);
    if (part == RecordRowDelegate::handlePart && _reorder) {
        // The drag keeps id, start row, grab offset within the row, pointer y and target slot; the
        // target starts at the row's own place.
        _drag = Drag{row.id, index.row(), at.y() - row.rect.top(), at.y(), index.row()};
        _pressId = -1;
        viewport()->setCursor(Qt::ClosedHandCursor);
        viewport()->update();
        return;
    }
    // Only the row and part are remembered here; activation waits for a matching release.
    _pressId = row.id;
    _pressPart = part;
    updateRow(row.id);
}

void RecordListView::mouseDoubleClickEvent(QMouseEvent *event) {
    // A quick second click is another click, not an edit.
    mousePressEvent(event);
}

void RecordListView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    if (_drag) {
        moveDrag(at);
        return;
    }
    const QModelIndex index = indexAt(at);
    qint64 id = -1;
    int part = -1;
    if (index.isValid() && _delegate) {
        const RecordRowContext row = contextFor(index);
        if (row.rect.contains(at)) {
            part = _delegate->partAt(row, at);
            // The body of a row that cannot be current shows no hover, but its parts do.
            if (part != RecordRowDelegate::bodyPart || activatable(index)) {
                id = row.id;
            } else {
                part = -1;
            }
        }
    }
    setHover(id, part);
    updateCursor(id >= 0 ? index : QModelIndex(), part);
}

void RecordListView::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    if (_drag) {
        if (event->button() == Qt::LeftButton) {
            moveDrag(at);
            endDrag();
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Press state is cleared before anything else, so the repaint below shows the row unpressed.
    const qint64 id = _pressId;
    const int part = _pressPart;
    _pressId = -1;
    _pressPart = -1;
    if (id < 0 || !_delegate) {
        return;
    }
    updateRow(id);
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) {
        return;
    }
    const RecordRowContext row = contextFor(index);
    // Activation needs the release on the same row and part as the press, so sliding off cancels
    // it.
    if (row.id != id || !row.rect.contains(at) || _delegate->partAt(row, at) != part) {
        return;
    }
    // Last: what it opens may take this view away.
    if (part == RecordRowDelegate::bodyPart) {
        emit rowActivated(id);
    } else {
        emit partActivated(id, part);
    }
}

void RecordListView::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    // The keypad flag is dropped so that the keypad's Enter counts as plain Enter.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const QModelIndex current = currentIndex();
    RecordListModelBase *m = recordModel();
    // Enter and Space are always accepted, even when the current row cannot be activated.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && mods == Qt::NoModifier) {
        event->accept();
        if (activatable(current) && m) {
            _keyboardFocus = true;
            emit rowActivated(m->idAt(current.row()));
        }
        return;
    }
    if ((key == Qt::Key_Tab && mods == Qt::NoModifier) ||
        (key == Qt::Key_Backtab && (mods & ~Qt::ShiftModifier) == Qt::NoModifier)) {
        // With tab key navigation each row that can be current is a stop of
        // its own; past the last one the focus moves on.
        if (tabKeyNavigation() && m) {
            const int step = key == Qt::Key_Tab ? 1 : -1;
            // With no current row, Tab starts from the first row and Backtab from the last.
            const QModelIndex next = current.isValid() ? activatableFrom(current.row() + step, step)
                                                       : activatableFrom(step > 0 ? 0 : m->rowCount() - 1, step);
            if (next.isValid()) {
                event->accept();
                _keyboardFocus = true;
                setCurrentIndex(next);
                return;
            }
        }
        // Ignored, so focus passes on to the next widget.
        event->ignore();
        return;
    }
    // Alt+Up or Alt+Down moves the current row one place when reordering is on; the keys are
    // accepted even when nothing moves.
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && mods == Qt::AltModifier) {
        event->accept();
        if (_reorder && current.isValid() && m) {
            _keyboardFocus = true;
            const int from = current.row();
            const int to = key == Qt::Key_Up ? from - 1 : from + 1;
            if (to >= 0 && to < m->rowCount()) {
                requestMove(from, to);
            }
        }
        return;
    }
    // Shift+F10 is the Menu key of keyboards without one.
    const bool menuChord = key == Qt::Key_F10 && mods == Qt::ShiftModifier;
    if (current.isValid() && m && _delegate && (mods == Qt::NoModifier || menuChord)) {
        // The delegate maps a key to a part; Shift+F10 is mapped as Qt::Key_Menu. A negative
        // result means the key has no part.
        const int part = _delegate->partForKey(menuChord ? int(Qt::Key_Menu) : key);
        if (part >= 0) {
            event->accept();
            _keyboardFocus = true;
            emit partActivated(m->idAt(current.row()), part);
            return;
        }
    }
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        _keyboardFocus = true;
        // QListView calls moveCursor, which skips rows that cannot be current.
        QListView::keyPressEvent(event);
        if (currentIndex().isValid()) {
            viewport()->update(visualRect(currentIndex()));
        }
        return;
    default:
        // Any other key is ignored and goes on to the parent.
        event->ignore();
        return;
    }
}

void RecordListView::requestMove(int from, int to) {
    RecordListModelBase *m = recordModel();
    // The model moves first, then the current row follows to its new index. The signal uses Qt's
    // destination, e.g. 1 → 3 emits (1, 4).
    m->moveRecord(from, to);
    setCurrentIndex(m->index(to));
    emit reorderRequested(from, to > from ? to + 1 : to);
}

void RecordListView::focusInEvent(QFocusEvent *event) {
    // Only with tab key navigation does Tab or Backtab land on a row at the edge of the list.
    if (tabKeyNavigation() && model() &&
        (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)) {
        // Tabbed into from before: the first row; from after: the last.
        const QModelIndex edge = event->reason() == Qt::TabFocusReason
                                     ? activatableFrom(0, 1)
                                     : activatableFrom(model()->rowCount() - 1, -1);
        if (edge.isValid()) {
            setCurrentIndex(edge);
        }
    }
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        _keyboardFocus = true;
        break;
    case Qt::MouseFocusReason:
        _keyboardFocus = false;
        break;
    default:
        // Given by code (a dialog opening on the list, the keys coming back
        // to it): the ring shows when the window's focus follows the keys.
        _keyboardFocus = _keyboardFocus || keyboardFocusVisible(this);
        break;
    }
    QListView::focusInEvent(event);
}

void RecordListView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // Only delegates whose row heights depend on the width need a new layout when the width
    // changes.
    if (_delegate && _delegate->heightFollowsWidth() && event->size().width() != event->oldSize().width()) {
        scheduleDelayedItemsLayout();
    }
}

void RecordListView::focusOutEvent(QFocusEvent *event) {
    QListView::focusOutEvent(event);
    if (currentIndex().isValid()) {
        viewport()->update(visualRect(currentIndex()));
    }
}

bool RecordListView::event(QEvent *event) {
    if (event->type() == QEvent::StyleChange) {
        // Every move of the list into another widget tree (a page going into
        // its frame, the frame into the window) tells it of a style change;
        // the item views lay every row out again at once for each. Once, in
        // the next turn, is enough. (The vertical scroll mode is our own, and
        // nothing scrolls sideways.)
        scheduleDelayedItemsLayout();
        return QAbstractScrollArea::event(event);
    }
    return QListView::event(event);
}

bool RecordListView::viewportEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::Leave:
        // Leaving the viewport clears the hover.
        setHover(-1, -1);
        break;
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        QString tip;
        if (index.isValid() && _delegate) {
            const RecordRowContext row = contextFor(index);
            if (row.rect.contains(help->pos())) {
                tip = _delegate->toolTip(row, _delegate->partAt(row, help->pos()));
            }
        }
        // With no tip, any tip still showing is hidden; the event counts as handled either way.
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), plainToolTip(tip), viewport());
        }
        return true;
    }
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void RecordListView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QListView::currentChanged(current, previous);
    // Both rows are repainted so the focus ring moves from one to the other.
    if (previous.isValid()) {
        viewport()->update(visualRect(previous));
    }
    if (current.isValid()) {
        viewport()->update(visualRect(current));
    }
}

void RecordListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
    // The list form's own handling repaints the whole viewport for any
    // change; the item view's repaints the changed row only.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (!_delegate || !model()) {
        return;
    }
    // A row whose height changed moves the rows below it: lay out again.
    const int count = model()->rowCount();
    // Each changed row's laid-out height (to the next row's top, or to the content's end for the
    // last row) is checked against sizeHint. Example: tops at 100 and 160 give 60; a new hint of
    // 72 lays the list out again.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        const int top = visualRect(index).top();
        const int laidOut = row + 1 < count ? visualRect(model()->index(row + 1, 0)).top() - top
                                            : contentsSize().height() - (top + verticalOffset());
        if (_delegate->sizeHint(QStyleOptionViewItem(), index).height() != laidOut) {
            scheduleDelayedItemsLayout();
            return;
        }
    }
}

void RecordListView::paintEvent(QPaintEvent *event) {
    if (!_drag || !_delegate || !model()) {
        QListView::paintEvent(event);
        return;
    }
    // While a row is lifted the others stand where they would be without it,
    // with a gap where it would land; it floats under the pointer.
    QPainter painter(viewport());
    const QMargins padding = _delegate->listPadding();
    const int gap = _delegate->rowGap();
    const int width = viewport()->width();
    const int count = model()->rowCount();
    const QModelIndex lifted = model()->index(_drag->from, 0);
    const int liftedHeight = _delegate->rowHeight(lifted);
    // y is in viewport coordinates, so the scroll offset is taken off.
    int y = padding.top() - verticalOffset();
    int slot = 0;
    for (int row = 0; row < count; ++row) {
        if (row == _drag->from) {
            continue;
        }
        // At the target slot, room is left for the lifted row plus a gap. Example with from = 0
        // and target 2: rows 1 and 2 fill slots 0 and 1, then the gap, then row 3.
        if (slot == _drag->target) {
            y += liftedHeight + gap;
        }
        const QModelIndex index = model()->index(row, 0);
        const int h = _delegate->rowHeight(index);
        const QRect rect = _delegate->rowRectAt(y, width, h);
        if (rect.intersects(event->rect())) {
            _delegate->paintAt(painter, index, rect, rowState(index));
        }
        y += h + _delegate->gapBelow(index);
        ++slot;
        // Painting stops once rows are below the viewport, with the lifted row's height as margin
        // for the gap it may push down.
        if (y > viewport()->height() + liftedHeight) {
            break;
        }
    }
    // The lifted row is drawn last, so it is on top. Its top is the pointer less the grab offset,
    // so the point grabbed stays under the pointer.
    const QRect liftedRect = _delegate->rowRectAt(_drag->pointerY - _drag->grabOffset, width, liftedHeight);
    _delegate->paintAt(painter, lifted, liftedRect, rowState(lifted));
}

// Counts the other rows whose middle lies above the lifted row's centre. Example with 60 px rows,
// gap 4, top padding 8, no scroll and from = 0: centres at 38 and 102 lie above 110, so the target
// is 2.
int RecordListView::dragTarget(int liftedCentre) const {
    const int count = model()->rowCount();
    int y = _delegate->listPadding().top() - verticalOffset();
    int target = 0;
    for (int row = 0; row < count; ++row) {
        if (row == _drag->from) {
            continue;
        }
        const QModelIndex index = model()->index(row, 0);
        const int h = _delegate->rowHeight(index);
        if (y + h / 2 < liftedCentre) {
            ++target;
        } else {
            break;
        }
        y += h + _delegate->gapBelow(index);
    }
    return target;
}

void RecordListView::moveDrag(QPoint at) {
    // Scrolling first, so the target is worked out with the new offset. Only moves scroll, so a
    // pointer held still near an edge stops scrolling.
    autoScroll(at);
    const int liftedHeight = _delegate->rowHeight(model()->index(_drag->from, 0));
    _drag->pointerY = at.y();
    // The lifted row's centre is its top (pointer minus grab offset) plus half its height.
    _drag->target = dragTarget(at.y() - _drag->grabOffset + liftedHeight / 2);
    viewport()->update();
}

void RecordListView::autoScroll(QPoint at) {
    QScrollBar *bar = verticalScrollBar();
    // Within 24 px of an edge, each move scrolls 12 px.
    if (at.y() < 24) {
        bar->setValue(bar->value() - 12);
    } else if (at.y() > viewport()->height() - 24) {
        bar->setValue(bar->value() + 12);
    }
}

void RecordListView::endDrag() {
    // The drag is copied and cleared before the model changes, so the repaints that follow show no
    // lift.
    const Drag drag = *_drag;
    _drag.reset();
    viewport()->setCursor(Qt::OpenHandCursor);
    viewport()->update();
    RecordListModelBase *m = recordModel();
    // The row is looked up again by id, in case the list changed during the drag.
    const int from = m ? m->rowOfId(drag.id) : -1;
    if (from < 0) {
        return;
    }
    // Slots count the other rows, so a slot is the final index; e.g. with 5 rows and all others
    // above, the target 4 is the last row.
    const int target = std::min(drag.target, m->rowCount() - 1);
    if (target != from) {
        requestMove(from, target);
    }
}
