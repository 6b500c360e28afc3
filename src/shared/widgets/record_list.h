#pragma once

// Lists that grow with the user's records, on Qt's model/view: no row costs
// a widget, and only the rows in sight cost paint.
//
// - RecordListModel<Row> holds one Row per record, keyed by record id. Every
//   provider result goes to setRecords(), which works out the difference to
//   what is shown (rows removed, moved, inserted, changed) and tells the view
//   only that; it never resets. A tick that changes one record repaints one
//   row, and the current row, the scroll position and a drag stay put.
// - RecordRowDelegate paints rows with the kit's looks (theme colours, text
//   styles, elision, hover, press, and the focus ring for keyboard focus) and
//   names the painted controls of a row (handle, chevron, buttons) as parts
//   with their rectangles, which the view hit-tests.
// - RecordListView shows them: a click on a row's body is rowActivated, on a
//   part partActivated, Enter or Space activates the current row, the arrows
//   move it (and Tab, with tab key navigation on, until the last row hands
//   the focus on), and in a reorderable list the handle (or Alt+Up/Down)
//   moves a row, reported as reorderRequested.
// - Rows may form groups shown as one card (GroupPlace), and rows that only
//   show something can be passed by (isActivatable).
//
// How a list uses it:
//
//     struct TaskRow {                          // what one row shows
//         qint64 id = 0;
//         QString name;
//         bool operator==(const TaskRow &) const = default;
//     };
//     class TaskDelegate : public RecordRowDelegate {
//     public:
//         using RecordRowDelegate::RecordRowDelegate;
//         int rowHeight(const QModelIndex &) const override { return 40; }
//         QList<RecordRowPart> parts(const RecordRowContext &row) const override {
//             return {{handlePart, QRect(row.rect.right() - 32, row.rect.top() + 8, 24, 24)}};
//         }
//         void paintRow(QPainter &p, const RecordRowContext &row) const override {
//             const TaskRow &task = RecordListModel<TaskRow>::rowOf(row.index);
//             drawRowLayer(p, row, 10, RowLayer::tile);   // hover, press, focus ring
//             drawElidedText(p, row.rect.adjusted(12, 0, -40, 0), theme.text.bodyMedium, color, task.name);
//         }
//     };
//
//     auto *model = new RecordListModel<TaskRow>([](const TaskRow &r) { return r.id; }, this);
//     auto *view = new RecordListView();
//     view->setRecordDelegate(new TaskDelegate(view));
//     view->setModel(model);
//     connect(view, &RecordListView::rowActivated, this, &Screen::open);
//     connect(view, &RecordListView::reorderRequested, this, &Screen::storeOrder);
//     model->setRecords(rows);                     // after every provider result

#include "shared/icons.h"
#include "shared/theme.h"

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QListView>
#include <QMargins>
#include <QPersistentModelIndex>
#include <QSet>

#include <functional>
#include <optional>

class QPainter;
class RecordListView;

// --- Model ------------------------------------------------------------------

class RecordListModelBase : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int idRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // idRole: the record id; the display role: the row's text for
    // accessibility (rowText).
    QVariant data(const QModelIndex &index, int role) const override;

    qint64 idAt(int row) const { return _ids.value(row, -1); }
    // The row of a record; -1 when it is not shown.
    int rowOfId(qint64 id) const { return static_cast<int>(_ids.indexOf(id)); }
    QModelIndex indexOfId(qint64 id) const;
    const QList<qint64> &ids() const { return _ids; }
    // Moves one row so that it ends at `to`, at once (a drop shows where the
    // row landed before the store answers).
    void moveRecord(int from, int to);

protected:
    virtual void moveStored(int from, int to) = 0;
    virtual QString rowText(int) const { return {}; }

    QList<qint64> _ids;
};

// The rows of a list, one per record; Row has operator==, and `idOf` names
// its record.
template <typename Row>
class RecordListModel : public RecordListModelBase {
public:
    using IdOf = std::function<qint64(const Row &)>;
    using TextOf = std::function<QString(const Row &)>;

    explicit RecordListModel(IdOf idOf, QObject *parent = nullptr)
        : RecordListModelBase(parent), _idOf(std::move(idOf)) {}

    // The text a screen reader reads for a row.
    void setTextOf(TextOf textOf) { _textOf = std::move(textOf); }

    const Row &at(int row) const { return _rows.at(row); }
    const QList<Row> &rows() const { return _rows; }
    const Row *find(qint64 id) const {
        const int row = rowOfId(id);
        return row < 0 ? nullptr : &_rows.at(row);
    }
    // The row behind an index of a view on this model.
    static const Row &rowOf(const QModelIndex &index) {
        return static_cast<const RecordListModel<Row> *>(index.model())->at(index.row());
    }

    // Shows `next` (a record listed twice is shown once, at its first place):
    // removes the rows of records gone, moves the rows that changed place,
    // inserts the new ones and reports each row whose values changed.
    void setRecords(const QList<Row> &next) {
        QList<qint64> nextIds;
        QList<const Row *> nextRows;
        QSet<qint64> wanted;
        nextIds.reserve(next.size());
        for (const Row &row : next) {
            const qint64 id = _idOf(row);
            if (wanted.contains(id)) {
                continue;
            }
            wanted.insert(id);
            nextIds.append(id);
            nextRows.append(&row);
        }
        // Rows of records gone, from the bottom, a run at a time.
        for (int i = static_cast<int>(_ids.size()) - 1; i >= 0; --i) {
            if (wanted.contains(_ids[i])) {
                continue;
            }
            int first = i;
            while (first > 0 && !wanted.contains(_ids[first - 1])) {
                --first;
            }
            beginRemoveRows(QModelIndex(), first, i);
            _ids.remove(first, i - first + 1);
            _rows.remove(first, i - first + 1);
            endRemoveRows();
            i = first;
        }
        QSet<qint64> present(_ids.cbegin(), _ids.cend());
        QList<int> changed;
        const int count = static_cast<int>(nextIds.size());
        for (int i = 0; i < count; ++i) {
            const qint64 id = nextIds[i];
            if (i < _ids.size() && _ids[i] == id) {
                if (!(_rows[i] == *nextRows[i])) {
                    _rows[i] = *nextRows[i];
                    changed.append(i);
                }
                continue;
            }
            if (present.contains(id)) {
                const int from = static_cast<int>(_ids.indexOf(id, i + 1));
                beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
                _ids.move(from, i);
                _rows.move(from, i);
                endMoveRows();
                if (!(_rows[i] == *nextRows[i])) {
                    _rows[i] = *nextRows[i];
                    changed.append(i);
                }
                continue;
            }
            // A run of new records goes in at once.
            int last = i;
            while (last + 1 < count && !present.contains(nextIds[last + 1])) {
                ++last;
            }
            beginInsertRows(QModelIndex(), i, last);
            for (int k = i; k <= last; ++k) {
                _ids.insert(k, nextIds[k]);
                _rows.insert(k, *nextRows[k]);
                present.insert(nextIds[k]);
            }
            endInsertRows();
            i = last;
        }
        for (int row : std::as_const(changed)) {
            const QModelIndex at = index(row);
            emit dataChanged(at, at);
        }
    }

protected:
    void moveStored(int from, int to) override { _rows.move(from, to); }
    QString rowText(int row) const override { return _textOf ? _textOf(_rows.at(row)) : QString(); }

private:
    IdOf _idOf;
    TextOf _textOf;
    QList<Row> _rows;
};

// --- Delegate -----------------------------------------------------------------

// What a row looks like at the moment: under the pointer, pressed, holding
// the keyboard focus, lifted by a drag. Parts are those of the delegate
// (bodyPart for the row itself).
struct RecordRowState {
    bool hovered = false;
    bool pressed = false;
    bool focusRing = false;
    bool lifted = false;
    int hoveredPart = -1;
    int pressedPart = -1;
};

// One row being painted or hit-tested: its index and id, its rectangle (the
// row's own, without the list's padding and gaps) and its state.
struct RecordRowContext {
    QModelIndex index;
    qint64 id = -1;
    QRect rect;
    RecordRowState state;
    // Whether the list is reorderable now (rows show their handles).
    bool reorderable = false;
};

// A painted control of a row and where it is.
struct RecordRowPart {
    int part;
    QRect rect;
};

// The state layers of rows: dense tiles shade more than whole cards.
enum class RowLayer { tile, card };

// Where a row stands in a group of rows that shows as one surface (a card
// whose header row is followed by the rows it holds). The rows of a group
// follow each other without the list's gap; groups are apart by it.
enum class GroupPlace { alone, first, inner, last };

class RecordRowDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    static constexpr int bodyPart = 0;
    static constexpr int handlePart = 1;
    // Lists number their own parts from here.
    static constexpr int firstListPart = 2;

    explicit RecordRowDelegate(QObject *parent = nullptr);

    // Room around the rows (scrolled with them), the gap between two rows and
    // the widest a row gets (centred beyond that; 0: no cap). The cap counts
    // the left and right padding, as a width-capped page does.
    void setListPadding(QMargins padding) { _padding = padding; }
    void setRowGap(int gap) { _gap = gap; }
    void setMaxWidth(int width) { _maxWidth = width; }
    QMargins listPadding() const { return _padding; }
    int rowGap() const { return _gap; }
    // The row's own rectangle inside the item rectangle the view gives it.
    QRect rowRect(const QRect &itemRect, const QModelIndex &index) const;
    // The same for a row `height` high drawn at `top` in a viewport `width` wide.
    QRect rowRectAt(int top, int width, int height) const;
    // The corner radius of a row, for the lifted look of a dragged one.
    void setRowRadius(double radius) { _radius = radius; }

    // The height of a row itself.
    virtual int rowHeight(const QModelIndex &index) const = 0;
    // Whether row heights depend on the rows' width (wrapped text): the view
    // lays the rows out again when its width changes. rowWidth() is the
    // width rows have now.
    virtual bool heightFollowsWidth() const { return false; }
    int rowWidth() const;
    // The place of a row in its group (alone by default).
    virtual GroupPlace groupPlace(const QModelIndex &index) const;
    // Whether the row's body opens something (every row by default). A row
    // that only shows (a banner, the rows of a group under its header)
    // takes no hover, press or click on its body and is never the current
    // row: the keys pass it by. Its parts still work.
    virtual bool isActivatable(const QModelIndex &index) const;
    // The room between a row and the next: none inside a group, the list's
    // gap elsewhere, none after the last row (the padding follows it).
    int gapBelow(const QModelIndex &index) const;
    virtual void paintRow(QPainter &painter, const RecordRowContext &row) const = 0;
    // The painted controls of a row; a point in none of them is the body.
    virtual QList<RecordRowPart> parts(const RecordRowContext &row) const;
    // The part a key activates on the current row (none: -1); Shift+F10
    // asks for the part of the Menu key.
    virtual int partForKey(int key) const;
    // The tooltip of a part (none by default).
    virtual QString toolTip(const RecordRowContext &row, int part) const;
    // The part under a point of the row: the first part whose rectangle holds
    // it, else the body.
    int partAt(const RecordRowContext &row, QPoint at) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const final;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const final;

    // Paints one row at `rect` (the row's own rectangle) in `state`.
    void paintAt(QPainter &painter, const QModelIndex &index, const QRect &rect, const RecordRowState &state) const;

    // How many rows were painted, and which, since the last reset.
    int paintCount() const { return static_cast<int>(_painted.size()); }
    const QList<qint64> &paintedIds() const { return _painted; }
    void resetPaintCount() const { _painted.clear(); }

private:
    QMargins _padding;
    int _gap = 0;
    int _maxWidth = 0;
    double _radius = 12;
    mutable QList<qint64> _painted;
};

// --- Painting helpers (for delegates, and for any painted control) -----------

// The hover and press shade of a row, its focus ring when it holds keyboard
// focus, and the lift of a dragged row.
void drawRowLayer(QPainter &painter, const RecordRowContext &row, double radius, RowLayer layer);
// The same for a row that stands at `place` in a group: only the corners the
// group's outline has there are rounded (a header's top ones, and none above
// the divider under it).
void drawRowLayer(QPainter &painter, const RecordRowContext &row, double radius, RowLayer layer, GroupPlace place);
// A row that is a card: the row filled in the card colour with the card
// radius, and its layer over that.
void drawCardRow(QPainter &painter, const RecordRowContext &row, RowLayer layer);
// The same shade for a painted control (a button's round hover).
void drawPartLayer(QPainter &painter, const QRectF &shape, double radius, bool hovered, bool pressed);
// One line of plain text in a style and colour, cut with an ellipsis at the
// end when it does not fit `rect`.
void drawElidedText(QPainter &painter, const QRect &rect, const TextStyle &style, const QColor &color,
                    const QString &text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// The font of a style, made once and shared: a made font keeps its font
// engine, so painting many rows in one style looks the font up once.
QFont cachedFont(const TextStyle &style);
// The height of one line in a style.
int lineHeight(const TextStyle &style);
// A title over a subtitle 2 px below it, as a row sets its name and what
// follows it (an agent's type and host, a project's "Archived"), each cut
// with an ellipsis at `rect`'s width. `centred` sets the pair in the middle
// of `rect`; `spread` gives each line half of the height the pair leaves
// over, so each stands in the middle of its own half. An empty subtitle
// leaves the title alone in the middle.
enum class LinePlacement { centred, spread };
void drawTitleLines(QPainter &painter, const QRect &rect, const TextStyle &titleStyle, const QString &title,
                    const TextStyle &subtitleStyle, const QString &subtitle,
                    LinePlacement placement = LinePlacement::centred);
// The height of both lines.
int titleLinesHeight(const TextStyle &titleStyle, const TextStyle &subtitleStyle);
// Plain text in a style and colour broken into lines `rect.width()` wide, at
// word boundaries and inside a word too long for a line; its height.
void drawWrappedText(QPainter &painter, const QRect &rect, const TextStyle &style, const QColor &color,
                     const QString &text);
int wrappedTextHeight(const TextStyle &style, int width, const QString &text);
// The surface of one row of a group: `color` over the row, its top corners
// rounded on the group's first row and its bottom corners on the last.
void drawGroupSurface(QPainter &painter, const QRect &rect, GroupPlace place, const QColor &color, double radius);
// An icon glyph centred in `rect`.
void drawIcon(QPainter &painter, MaterialIcon icon, const QRectF &rect, int size, const QColor &color);
// A pill: `text` in the chip style, optional border.
QSize chipSize(const QString &text, const TextStyle &style);
void drawChip(QPainter &painter, const QRect &rect, const QString &text, const TextStyle &style,
              const QColor &background, const QColor &foreground, std::optional<QColor> border = std::nullopt);

// --- View -------------------------------------------------------------------

class RecordListView : public QListView {
    Q_OBJECT
public:
    explicit RecordListView(QWidget *parent = nullptr);

    void setRecordDelegate(RecordRowDelegate *delegate);
    RecordRowDelegate *recordDelegate() const { return _delegate; }
    RecordListModelBase *recordModel() const;

    // Handles drag rows only while reordering is on.
    void setReorderEnabled(bool enabled);
    bool isReorderEnabled() const { return _reorder; }
    bool isDragging() const { return _drag.has_value(); }

    qint64 currentId() const;
    void setCurrentId(qint64 id);
    // Whether the current row shows the keyboard focus ring.
    bool showsFocusRing() const { return hasFocus() && _keyboardFocus; }

    // A row's own rectangle and a part's, in viewport coordinates (empty
    // when the record is not shown).
    QRect rowRect(qint64 id) const;
    QRect partRect(qint64 id, int part) const;
    RecordRowState rowState(const QModelIndex &index) const;
    // The ids of the rows that meet the viewport grown by `margin` above and
    // below, top to bottom (none while the view has no size). A list that
    // loads something per row asks for these rows only.
    QList<qint64> idsNearView(int margin);

signals:
    void rowActivated(qint64 id);
    void partActivated(qint64 id, int part);
    // A row moved from `oldIndex`; `newIndex` counts the moved row itself, as
    // list drags report it (the first of three below the third: (0, 3)). The
    // model already shows the row at its new place.
    void reorderRequested(int oldIndex, int newIndex);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    bool viewportEvent(QEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

private:
    struct Drag {
        qint64 id;
        int from;
        int grabOffset;
        int pointerY;
        int target;
    };
    RecordRowContext contextFor(const QModelIndex &index) const;
    bool activatable(const QModelIndex &index) const;
    // The nearest row from `row` on (stepping by `step`, `row` included)
    // that can be current; invalid when there is none.
    QModelIndex activatableFrom(int row, int step) const;
    void updateRow(qint64 id);
    void setHover(qint64 id, int part);
    void updateCursor(const QModelIndex &index, int part);
    void moveDrag(QPoint at);
    void endDrag();
    void autoScroll(QPoint at);
    // The place among the other rows where a lifted row whose centre is at
    // `liftedCentre` (viewport coordinates) would land.
    int dragTarget(int liftedCentre) const;
    void requestMove(int from, int to);

    RecordRowDelegate *_delegate = nullptr;
    bool _reorder = false;
    bool _keyboardFocus = false;
    qint64 _hoverId = -1;
    int _hoverPart = -1;
    qint64 _pressId = -1;
    int _pressPart = -1;
    std::optional<Drag> _drag;
};
