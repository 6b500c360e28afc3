/*
 * Draws a Terminal's grid into a widget and turns key, input-method, mouse, touch and wheel events
 * into terminal input, selections, scrolling and taps. Output damage reaches the screen in two
 * steps. scheduleFrame paces frames to the screen's refresh rate. frame then holds frames during
 * synchronized output and repaints either the whole widget or only the damaged rows. paintEvent
 * reads each exposed row, and paintRow draws its backgrounds, selection, decorations and glyphs
 * through per-style glyph caches. The scroll offset, the number of rows scrolled back into
 * history, is shared by the geometry, painting, mouse reporting and scrolling code. One gesture
 * state (Pressed, Drag, LongPress) serves both the mouse and a single finger.
 */
#include "lib/terminal/view/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Marks an ASCII slot that has not been looked up yet; a glyph index of 0 means the font lacks the
// character.
constexpr quint32 kUnknownGlyph = 0xFFFFFFFFu;
// Distance in pixels a pointer may move before a press stops counting as a tap; it is larger for
// fingers, which wobble more.
constexpr double kMouseSlop = 3;
constexpr double kTouchSlop = 18;
// Only these modifiers take part in matching shortcuts; others, such as the keypad flag, are
// masked off on both sides.
constexpr Qt::KeyboardModifiers kShortcutModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

QColor argb(uint32_t value) { return QColor::fromRgba(value); }

// Frame interval from the screen's refresh rate: 60 Hz gives lround(16.67) = 17 ms and 144 Hz
// gives 7 ms, clamped to 4..33 ms. A rate of 1 or less falls back to 16 ms.
int frameIntervalMs(const QWidget *widget) {
    const QScreen *screen = widget->screen();
    const double rate = screen ? screen->refreshRate() : 60.0;
    if (rate <= 1) {
        return 16;
    }
    return std::clamp(int(std::lround(1000.0 / rate)), 4, 33);
}

// The families to ask the font database for: a generic name (monospace,
// sans-serif, serif) stands for the family the system's font configuration
// gives it, which a list of families does not look up by itself.
QStringList resolvedFamilies(const QStringList &families) {
    QStringList out;
    for (const QString &family : families) {
        QString name = family;
        if (family == QLatin1String("monospace") || family == QLatin1String("sans-serif") ||
            family == QLatin1String("serif")) {
            QFont generic(family);
            generic.setStyleHint(family == QLatin1String("monospace")   ? QFont::TypeWriter
                                 : family == QLatin1String("serif") ? QFont::Serif
                                                                     : QFont::SansSerif);
            name = QFontInfo(generic).family();
        }
        // Drops empty names and duplicates, such as "monospace" resolving to the same family twice
        // in defaultFamilies.
        if (!name.isEmpty() && !out.contains(name)) {
            out.append(name);
        }
    }
    return out;
}

} // namespace

// The order is the order of fallback. "monospace" comes first so the system's own monospace family
// is preferred, and sans-serif comes last for symbols no other family has.
QStringList TerminalTextStyle::defaultFamilies() {
    return {
        QStringLiteral("monospace"),
        QStringLiteral("Menlo"),
        QStringLiteral("Monaco"),
        QStringLiteral("Consolas"),
        QStringLiteral("Liberation Mono"),
        QStringLiteral("Courier New"),
        QStringLiteral("Noto Sans Mono CJK SC"),
        QStringLiteral("Noto Sans Mono CJK TC"),
        QStringLiteral("Noto Sans Mono CJK KR"),
        QStringLiteral("Noto Sans Mono CJK JP"),
        QStringLiteral("Noto Sans Mono CJK HK"),
        QStringLiteral("Noto Color Emoji"),
        QStringLiteral("Noto Sans Symbols"),
        QStringLiteral("monospace"),
        QStringLiteral("sans-serif"),
    };
}

std::vector<TerminalShortcut> standardDesktopShortcuts() {
    return {
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, TerminalAction::Copy},
        {Qt::Key_V, Qt::ControlModifier, TerminalAction::Paste},
        {Qt::Key_A, Qt::ControlModifier, TerminalAction::SelectAll},
    };
}

// Precise pixel deltas are used as they come. Otherwise the angle delta counts 120 per notch; for
// example, one notch up with 3 lines of 20 px gives -60, which wheelEvent turns into -3 lines and
// so scrolls back into history.
double wheelScrollPixels(const QWheelEvent *event, double lineHeight) {
    if (!event->pixelDelta().isNull()) {
        return -double(event->pixelDelta().y());
    }
    const int lines = QApplication::wheelScrollLines() > 0 ? QApplication::wheelScrollLines() : 3;
    return -double(event->angleDelta().y()) / 120.0 * lines * lineHeight;
}

// Looks a code point up in the ASCII table, then in the map, and otherwise asks the raw font. The
// result is cached even when it is 0, so missing glyphs are not queried again. The map stops
// growing at 4096 entries, after which new code points are looked up on every call.
quint32 TerminalView::FontVariant::glyph(char32_t cp) {
    if (cp < 128 && ascii[cp] != kUnknownGlyph) {
        return ascii[cp];
    }
    if (cp >= 128) {
        auto it = others.find(cp);
        if (it != others.end()) {
            return it->second;
        }
    }
    quint32 index = 0;
    if (raw.isValid()) {
        QChar chars[2];
        int n = 0;
        // Code points above the BMP need a surrogate pair for glyphIndexesForChars.
        if (cp > 0xFFFF) {
            chars[0] = QChar::highSurrogate(cp);
            chars[1] = QChar::lowSurrogate(cp);
            n = 2;
        } else {
            chars[0] = QChar(char16_t(cp));
            n = 1;
        }
        quint32 glyphs[2] = {0, 0};
        int count = 2;
        // A failed lookup or an empty result becomes 0, which paintRow treats as "draw with
        // fallback".
        if (!raw.glyphIndexesForChars(chars, n, glyphs, &count) || count < 1) {
            glyphs[0] = 0;
        }
        index = glyphs[0];
    }
    if (cp < 128) {
        ascii[cp] = index;
    } else if (others.size() < 4096) {
        others.emplace(cp, index);
    }
    return index;
}

TerminalView::TerminalView(Terminal *terminal, QWidget *parent) : QWidget(parent), _terminal(terminal) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // The view is opaque because paintEvent fills every exposed rectangle with the background
    // before drawing rows.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    setMinimumSize(1, 1);

    _frameTimer.setSingleShot(true);
    _frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&_frameTimer, &QTimer::timeout, this, &TerminalView::frame);
    _longPress.setSingleShot(true);
    _longPress.setInterval(kLongPressMs);
    connect(&_longPress, &QTimer::timeout, this, &TerminalView::startLongPress);

    // Any selection change repaints the whole view, since the selection can span rows that were
    // not otherwise damaged.
    _terminal->setSelectionChangedHandler([this] {
        invalidateAll();
        emit selectionChanged();
    });
    updateMetrics();
}

// Clears the handler so the terminal does not call into a destroyed view.
TerminalView::~TerminalView() { _terminal->setSelectionChangedHandler(nullptr); }

void TerminalView::setTheme(const TerminalTheme &theme) {
    _theme = theme;
    invalidateAll();
}

void TerminalView::setTextStyle(const TerminalTextStyle &style) {
    _style = style;
    updateMetrics();
    if (isVisible()) {
        updateGridSize();
    }
    invalidateAll();
}

void TerminalView::updateMetrics() {
    QFont font;
    const QStringList families = resolvedFamilies(_style.families);
    if (!families.isEmpty()) {
        font.setFamily(families.first());
        font.setFamilies(families);
    }
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setKerning(false);
    const double dpi = logicalDpiY() > 0 ? logicalDpiY() : 96.0;
    // fontSize is treated as pixels and converted to points; for example, 14 px at 96 dpi gives
    // 10.5 pt.
    font.setPointSizeF(std::max(1.0, _style.fontSize) * 72.0 / dpi);
    _font = font;

    const QFontMetricsF metrics(_font, this);
    _cellWidth = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('W')));
    // The row height comes from fontSize times lineHeight, not from the font's own metrics.
    _cellHeight = std::max(1.0, std::max(1.0, _style.fontSize) * _style.lineHeight);
    _ascent = metrics.ascent();
    // Centres ascent plus descent in the cell. For example, height 20, ascent 13 and descent 4
    // give (20 - 17) / 2 + 13 = 14.5.
    _baseline = (_cellHeight - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    _underlinePos = std::max(1.0, metrics.underlinePos());
    _lineWidth = std::max(1.0, metrics.lineWidth());

    // Variant index bit 0 is bold and bit 1 is italic. The glyph caches are cleared because glyph
    // indexes belong to one raw font.
    for (size_t i = 0; i < _variants.size(); ++i) {
        FontVariant &v = _variants[i];
        v.font = _font;
        v.font.setBold(i & 1);
        v.font.setItalic(i & 2);
        v.raw = QRawFont::fromFont(v.font);
        v.ascii.fill(kUnknownGlyph);
        v.others.clear();
    }
}

TerminalView::FontVariant &TerminalView::variant(uint16_t attrs) {
    size_t i = ((attrs & kAttrBold) ? 1 : 0) | ((attrs & kAttrItalic) ? 2 : 0);
    return _variants[i];
}

// ---- cells and pixels ---------------------------------------------------------

TermCellGeometry TerminalView::cellGeometry() const {
    TermCellGeometry g;
    g.cellWidth = _cellWidth;
    g.cellHeight = _cellHeight;
    g.origin = QPointF(kPadding, kPadding);
    // The absolute row shown at the top of the view; for example, history 100 and offset 10 give
    // row 90.
    g.firstRow = _terminal->historySize() - _scrollOffset;
    g.cols = _terminal->cols();
    g.rows = _terminal->rows();
    return g;
}

TermPos TerminalView::cellAt(QPointF point) const { return cellGeometry().cellAt(point); }

QPointF TerminalView::pixelOf(TermPos cell) const { return cellGeometry().pixelOf(cell); }

// Rounding to whole pixels lets adjacent rows and columns share an edge with no gap or overlap.
double TerminalView::rowTop(int viewRow) const { return std::round(kPadding + viewRow * _cellHeight); }

double TerminalView::colLeft(int col) const { return std::round(kPadding + col * _cellWidth); }

// ---- size -----------------------------------------------------------------------

void TerminalView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (isVisible()) {
        updateGridSize();
    }
}

void TerminalView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    updateGridSize();
    invalidateAll();
}

void TerminalView::updateGridSize() {
    const QSize cells = cellsThatFit(QSizeF(size()), kPadding, _cellWidth, _cellHeight);
    // `_sized` makes the first call resize the terminal even when the counts already match.
    if (_sized && cells.width() == _terminal->cols() && cells.height() == _terminal->rows()) {
        return;
    }
    _sized = true;
    _terminal->resize(cells.width(), cells.height());
    // Resizing can shrink the history, so the offset is clamped to it.
    _scrollOffset = std::min(_scrollOffset, _terminal->historySize());
    invalidateAll();
    emit sizeChanged(cells.width(), cells.height());
}

// ---- frames ---------------------------------------------------------------------

void TerminalView::invalidateAll() {
    _fullRepaint = true;
    scheduleFrame();
}

void TerminalView::scheduleFrame() {
    const int interval = frameIntervalMs(this);
    // The wait is whatever is left of the frame interval since the last frame; for example, a 17
    // ms interval with 5 ms elapsed gives 12 ms, and no earlier frame gives 0.
    const int wait = _sinceFrame.isValid() ? std::max<int>(0, interval - int(_sinceFrame.elapsed())) : 0;
    // An active timer is left running, so many damage notices in one interval cost one frame.
    if (_frameTimer.isActive()) {
        // A frame held for synchronized output is due as soon as the host
        // ends it.
        if (_syncHeld.isValid() && !_terminal->modes().synchronizedOutput) {
            _frameTimer.start(wait);
        }
        return;
    }
    _frameTimer.start(wait);
}

void TerminalView::frame() {
    if (!isVisible()) {
        // A hidden view paints nothing but remembers to repaint fully once it is shown again.
        _fullRepaint = true;
        return;
    }
    const TermModes &modes = _terminal->modes();
    // During synchronized output, frames wait until kSyncHoldMs after the first held frame. After
    // that they are painted anyway, so a host that never ends the mode cannot freeze the view.
    if (modes.synchronizedOutput) {
        if (!_syncHeld.isValid()) {
            _syncHeld.start();
        }
        const qint64 held = _syncHeld.elapsed();
        if (held < kSyncHoldMs) {
            _frameTimer.start(int(kSyncHoldMs - held));
            return;
        }
    }
    _syncHeld.invalidate();
    _sinceFrame.restart();

    // takeDamage hands over the damage and resets it, so frame must use everything it gets here.
    const TermDamage damage = _terminal->takeDamage();
    const int history = _terminal->historySize();
    bool moved = damage.scrolledOff > 0;
    // For example, an offset of 5 with 3 rows scrolled off becomes 8.
    if (_scrollOffset > 0 && damage.scrolledOff > 0) {
        // Keep the rows the user scrolled back to in place.
        _scrollOffset += damage.scrolledOff;
    }
    // An offset past the history is clamped to it. The alternate screen has no history, so it
    // forces the view back to the bottom.
    if (_scrollOffset > history || (_scrollOffset > 0 && modes.altScreen)) {
        _scrollOffset = modes.altScreen ? 0 : history;
        moved = true;
    }
    bool full = _fullRepaint || damage.scrolledOff > 0 || modes.altScreen != _lastAltScreen ||
                modes.reverseVideo != _lastReverse;
    _lastAltScreen = modes.altScreen;
    _lastReverse = modes.reverseVideo;
    _fullRepaint = false;
    if (full) {
        update();
    } else if (!damage.rows.empty()) {
        QRegion region;
        const int rows = _terminal->rows();
        // Damaged rows are screen rows. When the view is scrolled back by k rows, screen row r
        // sits at view row r + k, and rows pushed below the view are skipped.
        for (int r : damage.rows) {
            const int viewRow = r + _scrollOffset;
            if (viewRow < rows) {
                const int top = int(rowTop(viewRow));
                region += QRect(0, top, width(), int(rowTop(viewRow + 1)) - top);
            }
        }
        if (!region.isEmpty()) {
            update(region);
        }
    }
    if (moved) {
        // cellsMoved tells listeners that cell positions changed, so overlays placed on cells can
        // follow.
        emit cellsMoved();
    }
}

// ---- painting -------------------------------------------------------------------

void TerminalView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    const TermModes &modes = _terminal->modes();
    const QColor background = argb(modes.reverseVideo ? _theme.foreground : _theme.background);
    const TermCellGeometry geometry = cellGeometry();
    const std::optional<TermSelection> selection = _terminal->selection();

    std::vector<uint8_t> rowsToPaint(size_t(geometry.rows), 0);
    for (const QRect &rect : event->region()) {
        painter.fillRect(rect, background);
        // Maps each exposed rectangle to the rows it touches. A rectangle lying only in the bottom
        // padding yields last < first, so no row is marked.
        const int first = std::max(0, int(std::floor((rect.top() - kPadding) / _cellHeight)));
        const int last = std::min(geometry.rows - 1, int(std::floor((rect.bottom() + 1 - kPadding) / _cellHeight)));
        for (int r = first; r <= last; ++r) {
            rowsToPaint[size_t(r)] = 1;
        }
    }
    // Only rows touched by the exposed region are read from the terminal, and the cursor is drawn
    // last, over them.
    for (int r = 0; r < geometry.rows; ++r) {
        if (rowsToPaint[size_t(r)]) {
            _terminal->readLine(geometry.firstRow + r, _line);
            paintRow(painter, r, _line, selection);
        }
    }
    paintCursor(painter, geometry);
    ++_framesPainted;
}

void TerminalView::paintRow(QPainter &painter, int viewRow, const TermLine &line,
                            const std::optional<TermSelection> &selection) {
    const bool reverse = _terminal->modes().reverseVideo;
    const uint32_t defaultBg = reverse ? _theme.foreground : _theme.background;
    const double top = rowTop(viewRow);
    const double bottom = rowTop(viewRow + 1);
    const int cols = std::min<int>(_terminal->cols(), int(line.cells.size()));
    const int absRow = _terminal->historySize() - _scrollOffset + viewRow;

    painter.fillRect(QRectF(0, top, width(), bottom - top), argb(defaultBg));

    // Backgrounds, in runs of one colour.
    int runStart = 0;
    uint32_t runColor = defaultBg;
    // The row was already filled with the default background, so runs of that colour are not drawn
    // again.
    auto flushBackground = [&](int end) {
        if (end > runStart && runColor != defaultBg) {
            painter.fillRect(QRectF(colLeft(runStart), top, colLeft(end) - colLeft(runStart), bottom - top),
                             argb(runColor));
        }
    };
    // A run ends where the colour changes. For example, colours A A B D over four columns, with D
    // the default, fill columns 0 to 2 with A and column 2 to 3 with B.
    for (int c = 0; c < cols; ++c) {
        const uint32_t bg = cellColors(_theme, line.cells[size_t(c)], reverse).background;
        if (bg != runColor) {
            flushBackground(c);
            runStart = c;
            runColor = bg;
        }
    }
    flushBackground(cols);

    // The selection, over the backgrounds.
    if (selection) {
        const TermPos from = selection->start;
        const TermPos to = selection->end;
        if (absRow >= from.row && absRow <= to.row) {
            // The first selected row starts at the start column and the last row ends at the end
            // column, inclusive; rows in between are covered across all columns.
            const int a = absRow == from.row ? from.col : 0;
            const int b = absRow == to.row ? to.col + 1 : cols;
            if (b > a) {
                painter.fillRect(QRectF(colLeft(a), top, colLeft(b) - colLeft(a), bottom - top), argb(_theme.selection));
            }
        }
    }

    // Text: runs of glyphs of one font and colour, each glyph at its cell.
    const double baseline = top + _baseline;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    FontVariant *runFont = nullptr;
    uint32_t runFg = 0;
    auto flushText = [&] {
        if (!glyphs.isEmpty() && runFont) {
            QGlyphRun run;
            run.setRawFont(runFont->raw);
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            painter.setPen(argb(runFg));
            painter.drawGlyphRun(QPointF(0, 0), run);
        }
        glyphs.clear();
        positions.clear();
    };
    for (int c = 0; c < cols; ++c) {
        const TermCell &cell = line.cells[size_t(c)];
        const uint16_t attrs = cell.attrs;
        // A wide character's tail cell is covered by its head cell. Invisible cells draw neither a
        // glyph nor decorations.
        if (cell.ch == 0 || cell.isWideTail() || (attrs & kAttrInvisible)) {
            continue;
        }
        const uint32_t fg = cellColors(_theme, cell, reverse).foreground;
        const double x = kPadding + c * _cellWidth;
        // A wide cell's decorations span two columns.
        const double span = cell.isWide() ? 2 : 1;
        if (attrs & (kAttrUnderline | kAttrDoubleUnderline | kAttrStrike | kAttrOverline)) {
            const double left = colLeft(c);
            const double w = colLeft(c + int(span)) - left;
            const QColor color = argb(fg);
            if (attrs & (kAttrUnderline | kAttrDoubleUnderline)) {
                painter.fillRect(QRectF(left, baseline + _underlinePos, w, _lineWidth), color);
                if (attrs & kAttrDoubleUnderline) {
                    painter.fillRect(QRectF(left, baseline + _underlinePos + 2 * _lineWidth, w, _lineWidth), color);
                }
            }
            if (attrs & kAttrStrike) {
                // The strike line sits at 30 percent of the ascent above the baseline.
                painter.fillRect(QRectF(left, baseline - _ascent * 0.3, w, _lineWidth), color);
            }
            if (attrs & kAttrOverline) {
                painter.fillRect(QRectF(left, top, w, _lineWidth), color);
            }
        }
        // Spaces may carry decorations but need no glyph.
        if (cell.ch == U' ') {
            continue;
        }
        FontVariant &font = variant(attrs);
        // Cells with combining marks skip the glyph cache, because one glyph index cannot draw the
        // marks.
        const quint32 glyph = cell.marks == 0 ? font.glyph(cell.ch) : 0;
        if (glyph == 0) {
            // Not in the main font, or with combining marks: let the font
            // fall back through the families.
            flushText();
            const std::u32string chars = line.cellChars(c);
            painter.setFont(font.font);
            painter.setPen(argb(fg));
            painter.drawText(QPointF(x, baseline), QString::fromStdU32String(chars));
            continue;
        }
        // A new glyph run starts whenever the font variant or the colour changes.
        if (&font != runFont || fg != runFg) {
            flushText();
            runFont = &font;
            runFg = fg;
        }
        glyphs.append(glyph);
        positions.append(QPointF(x, baseline));
    }
    flushText();
}

void TerminalView::paintCursor(QPainter &painter, const TermCellGeometry &geometry) {
    // The cursor and preedit are drawn only while focused; focus changes call invalidateAll, so
    // they appear and disappear at once.
    if (!hasFocus()) {
        return;
    }
    const TermCursor cursor = _terminal->cursor();
    // This equals cursor.row plus the scroll offset, so the cursor disappears when the user
    // scrolls back far enough to push it below the view.
    const int viewRow = _terminal->historySize() + cursor.row - geometry.firstRow;
    if (viewRow < 0 || viewRow >= geometry.rows) {
        return;
    }
    const double top = rowTop(viewRow);
    const double bottom = rowTop(viewRow + 1);
    const int col = std::clamp(cursor.col, 0, geometry.cols - 1);
    const double left = colLeft(col);

    // Composing text is drawn at the cursor, underlined, in place of the cursor. Its width is
    // measured from the text, so it can run past the cursor's cell.
    if (!_preedit.isEmpty()) {
        const QFontMetricsF metrics(_font, this);
        const double w = metrics.horizontalAdvance(_preedit);
        painter.fillRect(QRectF(left, top, w, bottom - top), argb(_theme.background));
        painter.setFont(_font);
        painter.setPen(argb(_theme.foreground));
        painter.drawText(QPointF(kPadding + col * _cellWidth, top + _baseline), _preedit);
        painter.fillRect(QRectF(left, top + _baseline + _underlinePos, w, _lineWidth), argb(_theme.foreground));
        return;
    }
    if (!cursor.visible) {
        return;
    }
    const TermCell &cell = _terminal->screenRow(cursor.row)[col];
    const int span = cell.isWide() ? 2 : 1;
    const double right = colLeft(std::min(col + span, geometry.cols));
    const QColor color = argb(_theme.cursor);
    switch (_terminal->modes().cursorShape) {
    case TermCursorShape::Underline:
        painter.fillRect(QRectF(left, bottom - 2, right - left, 2), color);
        return;
    case TermCursorShape::Bar:
        painter.fillRect(QRectF(left, top, 2, bottom - top), color);
        return;
    case TermCursorShape::Block:
        break;
    }
    // A block cursor is drawn by filling the cell and redrawing its character in the cell's
    // background colour so the character stays readable.
    painter.fillRect(QRectF(left, top, right - left, bottom - top), color);
    if (cell.ch != 0 && cell.ch != U' ' && !cell.isWideTail()) {
        TermLine line;
        _terminal->readLine(_terminal->historySize() + cursor.row, line);
        FontVariant &font = variant(cell.attrs);
        painter.setFont(font.font);
        painter.setPen(argb(cellColors(_theme, cell, _terminal->modes().reverseVideo).background));
        painter.drawText(QPointF(kPadding + col * _cellWidth, top + _baseline),
                         QString::fromStdU32String(line.cellChars(col)));
    }
}

// ---- history ---------------------------------------------------------------------

void TerminalView::scrollToBottom() {
    if (_scrollOffset != 0) {
        _scrollOffset = 0;
        invalidateAll();
        emit cellsMoved();
    }
}

void TerminalView::scrollLines(int lines) {
    if (_terminal->modes().altScreen) {
        // A full-screen program's screen has no history of its own.
        return;
    }
    // The offset is clamped to 0..historySize, so a scroll past either end stops there.
    const int offset = std::clamp(_scrollOffset + lines, 0, _terminal->historySize());
    if (offset != _scrollOffset) {
        _scrollOffset = offset;
        invalidateAll();
        emit cellsMoved();
    }
}

// ---- actions ---------------------------------------------------------------------

void TerminalView::runAction(TerminalAction action) {
    switch (action) {
    case TerminalAction::Copy:
        copySelectionToClipboard();
        break;
    case TerminalAction::Paste:
        pasteClipboard();
        break;
    case TerminalAction::SelectAll:
        // Selects from the first history row to the last column of the last row.
        _terminal->selectCells(TermPos{0, 0}, TermPos{_terminal->totalRows() - 1, _terminal->cols() - 1});
        break;
    }
}

void TerminalView::pasteClipboard() {
    // A host handler, when set, replaces reading the clipboard entirely.
    if (_pasteHandler) {
        _pasteHandler();
        return;
    }
    paste(QGuiApplication::clipboard()->text());
}

void TerminalView::paste(const QString &text) {
    if (text.isEmpty()) {
        return;
    }
    // A paste jumps to the bottom so the user sees where the text goes, then clears the selection
    // it may have come from.
    scrollToBottom();
    _terminal->paste(text);
    _terminal->clearSelection();
}

void TerminalView::copySelectionToClipboard() {
    const QString text = _terminal->selectedText();
    // An empty selection leaves the clipboard as it was.
    if (!text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
    }
}

// ---- keys ------------------------------------------------------------------------

bool TerminalView::matchShortcut(const QKeyEvent *event, TerminalAction *action) const {
    // Modifiers are compared exactly. For example, Ctrl+Shift+C matches the desktop Copy shortcut,
    // while Ctrl+C does not and so reaches the terminal.
    const Qt::KeyboardModifiers mods = event->modifiers() & kShortcutModifiers;
    for (const TerminalShortcut &s : _shortcuts) {
        if (s.key == event->key() && (s.modifiers & kShortcutModifiers) == mods) {
            *action = s.action;
            return true;
        }
    }
    return false;
}

bool TerminalView::wantsKey(const QKeyEvent *event) const {
    TerminalAction action;
    if (matchShortcut(event, &action)) {
        return true;
    }
    const TermModes &m = _terminal->modes();
    // A key counts as wanted when encodeKey would produce bytes for it in the current key modes.
    return !encodeKey(event->key(), event->modifiers(), event->text(),
                      TermKeyModes{m.cursorKeysApp, m.keypadApp, m.newline})
                .isEmpty();
}

bool TerminalView::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override keeps application shortcuts from taking keys the terminal would
        // send.
        if (wantsKey(key)) {
            key->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
        // Straight to the terminal: Tab and Backtab must not move the focus.
        handleKeyPress(static_cast<QKeyEvent *>(event));
        return true;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        handleTouch(static_cast<QTouchEvent *>(event));
        return true;
    default:
        break;
    }
    return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent *event) { handleKeyPress(event); }

void TerminalView::handleKeyPress(QKeyEvent *event) {
    // The key hook runs first and consumes the key when it returns true.
    if (_keyHook && _keyHook(event)) {
        event->accept();
        return;
    }
    TerminalAction action;
    if (matchShortcut(event, &action)) {
        runAction(action);
        event->accept();
        return;
    }
    // Sending a key jumps back to the bottom; keys the terminal does not send are ignored so a
    // parent widget can use them.
    if (_terminal->sendKey(event->key(), event->modifiers(), event->text())) {
        scrollToBottom();
        event->accept();
        return;
    }
    event->ignore();
}

void TerminalView::keyReleaseEvent(QKeyEvent *event) {
    if (_keyHook && _keyHook(event)) {
        event->accept();
        return;
    }
    event->ignore();
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event) {
    const QString commit = event->commitString();
    if (!commit.isEmpty()) {
        scrollToBottom();
        _terminal->sendText(commit);
    } else if (event->replacementStart() < 0 && event->replacementLength() > 0) {
        // The input method deleted text before the cursor.
        for (int i = 0; i < event->replacementLength(); ++i) {
            // One backspace is sent per deleted character: a raw 0x08 when _deleteDetection is
            // set, otherwise the Backspace key as the terminal encodes it.
            if (_deleteDetection) {
                _terminal->sendText(QStringLiteral("\x08"));
            } else {
                _terminal->sendKey(Qt::Key_Backspace, Qt::NoModifier, QString());
            }
        }
    }
    if (event->preeditString() != _preedit) {
        _preedit = event->preeditString();
        invalidateAll();
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        // Keeps virtual keyboards from capitalising or predicting, so text arrives as typed.
        return int(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    case Qt::ImFont:
        return _font;
    case Qt::ImCursorRectangle: {
        const TermCursor cursor = _terminal->cursor();
        // pixelOf takes an absolute row, so the cursor's screen row is offset by the history size.
        const QPointF p = pixelOf(TermPos{_terminal->historySize() + cursor.row, cursor.col});
        return QRectF(p, QSizeF(_cellWidth, _cellHeight)).toRect();
    }
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        // The input method is given no surrounding text or selection to work with.
        return 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        return QString();
    case Qt::ImReadOnly:
        return false;
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void TerminalView::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    invalidateAll();
    // sendFocus passes the focus change on to the terminal.
    _terminal->sendFocus(true);
    emit focusGained();
}

void TerminalView::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    invalidateAll();
    _terminal->sendFocus(false);
}

// ---- mouse, touch and wheel --------------------------------------------------------

bool TerminalView::mouseReportable() const {
    // Mouse events are reported only when the program asks for them and the view is at the bottom;
    // while scrolled back, the mouse selects instead.
    return _terminal->modes().mouseTracking != TermMouseTracking::Off && _scrollOffset == 0;
}

bool TerminalView::reportMouse(QMouseEvent *event, TermMouseAction action) {
    TermMouseEvent report;
    report.action = action;
    // On a move, button() is NoButton, so the held buttons are used instead. Left wins over
    // middle, and middle over right.
    const Qt::MouseButton button = action == TermMouseAction::Move ? Qt::MouseButton(int(event->buttons())) : event->button();
    if (button & Qt::LeftButton) {
        report.button = TermMouseButton::Left;
    } else if (button & Qt::MiddleButton) {
        report.button = TermMouseButton::Middle;
    } else if (button & Qt::RightButton) {
        report.button = TermMouseButton::Right;
    } else {
        report.button = TermMouseButton::None;
    }
    // A press or release with no known button is not reported.
    if (action != TermMouseAction::Move && report.button == TermMouseButton::None) {
        return false;
    }
    const TermPos cell = cellAt(event->position());
    report.col = cell.col;
    // Turns the absolute row into a screen row; the view is at the bottom whenever reports are
    // sent.
    report.row = cell.row - _terminal->historySize();
    report.mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    return _terminal->sendMouse(report);
}

void TerminalView::mousePressEvent(QMouseEvent *event) {
    event->accept();
    // Holding Shift skips reporting, so the user can still select text under a mouse-aware
    // program.
    if (mouseReportable() && !(event->modifiers() & Qt::ShiftModifier)) {
        cancelGesture();
        reportMouse(event, TermMouseAction::Press);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    _terminal->clearSelection();
    pointerPressed(event->position(), false);
}

void TerminalView::mouseMoveEvent(QMouseEvent *event) {
    event->accept();
    // While a local gesture runs, moves are not reported even after Shift is released.
    if (mouseReportable() && !(event->modifiers() & Qt::ShiftModifier) && _gesture == Gesture::None) {
        // Moves are sent with a button held, or with none held only in Motion tracking.
        if (event->buttons() != Qt::NoButton || _terminal->modes().mouseTracking == TermMouseTracking::Motion) {
            reportMouse(event, TermMouseAction::Move);
        }
        return;
    }
    if (event->buttons() & Qt::LeftButton) {
        pointerMoved(event->position());
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    if (mouseReportable() && !(event->modifiers() & Qt::ShiftModifier) && _gesture == Gesture::None) {
        reportMouse(event, TermMouseAction::Release);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        pointerReleased(event->position());
    }
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent *event) {
    event->accept();
    if (mouseReportable() && !(event->modifiers() & Qt::ShiftModifier)) {
        reportMouse(event, TermMouseAction::Press);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    cancelGesture();
    _terminal->selectWord(cellAt(event->position()));
}

void TerminalView::wheelEvent(QWheelEvent *event) {
    event->accept();
    if (event->modifiers() & Qt::ShiftModifier) {
        // Shift with the wheel belongs to the session manager's copy mode.
        return;
    }
    const double dy = wheelScrollPixels(event, _cellHeight);
    // The fractional remainder carries over. For example, 7 px steps at 20 px rows give 0.35 each
    // time, so the third step scrolls 1 line and keeps 0.05.
    _wheelRemainder += dy / _cellHeight;
    const int lines = int(_wheelRemainder);
    _wheelRemainder -= lines;
    if (lines == 0) {
        return;
    }
    if (mouseReportable()) {
        const TermPos cell = cellAt(event->position());
        TermMouseEvent report;
        report.action = TermMouseAction::Press;
        report.button = lines > 0 ? TermMouseButton::WheelDown : TermMouseButton::WheelUp;
        report.col = cell.col;
        report.row = cell.row - _terminal->historySize();
        report.mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
        // One report per notch (three lines).
        const int reports = std::max(1, std::abs(lines) / 3);
        for (int i = 0; i < reports; ++i) {
            _terminal->sendMouse(report);
        }
        return;
    }
    // The sign is inverted: wheel up gives negative lines and a larger offset into history.
    scrollLines(-lines);
}

void TerminalView::pointerPressed(QPointF pos, bool touch) {
    _gesture = Gesture::Pressed;
    _pressPos = pos;
    _pressTouch = touch;
    _longPress.start();
}

void TerminalView::pointerMoved(QPointF pos) {
    switch (_gesture) {
    case Gesture::None:
        return;
    case Gesture::Pressed: {
        const QPointF d = pos - _pressPos;
        const double slop = _pressTouch ? kTouchSlop : kMouseSlop;
        // Within the slop the press stays a tap candidate, and the long-press timer keeps running.
        if (std::hypot(d.x(), d.y()) <= slop) {
            return;
        }
        _longPress.stop();
        if (_pressTouch) {
            // A finger dragging scrolls the history.
            _gesture = Gesture::Drag;
            _wheelRemainder = 0;
            _pressPos = pos;
            return;
        }
        _gesture = Gesture::Drag;
        // A mouse drag selects from the press point to the current point.
        _terminal->selectPixels(cellGeometry(), _pressPos, pos);
        return;
    }
    case Gesture::LongPress:
        _terminal->extendWordSelection(cellAt(pos));
        return;
    case Gesture::Drag:
        if (_pressTouch) {
            // The press point moves with each step, so each move adds only its own distance.
            // Moving the finger down gives positive lines and scrolls back into history.
            _wheelRemainder += (pos.y() - _pressPos.y()) / _cellHeight;
            _pressPos = pos;
            const int lines = int(_wheelRemainder);
            _wheelRemainder -= lines;
            scrollLines(lines);
            return;
        }
        _terminal->selectPixels(cellGeometry(), _pressPos, pos);
        return;
    }
}

void TerminalView::pointerReleased(QPointF pos) {
    const Gesture gesture = _gesture;
    cancelGesture();
    // Only an undisturbed press is a tap, and only a long press reports its end; a drag emits
    // nothing.
    if (gesture == Gesture::Pressed) {
        emit tapped(pos, cellAt(pos));
    } else if (gesture == Gesture::LongPress) {
        emit longPressEnded();
    }
}

void TerminalView::cancelGesture() {
    _longPress.stop();
    _gesture = Gesture::None;
}

void TerminalView::startLongPress() {
    // A timer that fires after the press became a drag or was cancelled is ignored.
    if (_gesture != Gesture::Pressed) {
        return;
    }
    _gesture = Gesture::LongPress;
    _terminal->selectWord(cellAt(_pressPos));
}

void TerminalView::handleTouch(QTouchEvent *event) {
    event->accept();
    if (event->type() == QEvent::TouchCancel) {
        cancelGesture();
        _touchId = -1;
        return;
    }
    const auto &points = event->points();
    // Counts the fingers still on the screen in this event.
    int down = 0;
    for (const QEventPoint &p : points) {
        if (p.state() != QEventPoint::Released) {
            ++down;
        }
    }
    if (event->type() == QEvent::TouchBegin && points.size() == 1) {
        _touchId = points.first().id();
        _terminal->clearSelection();
        setFocus(Qt::MouseFocusReason);
        pointerPressed(mapFromGlobal(points.first().globalPosition()), true);
        return;
    }
    // Any second finger cancels the single-finger gesture under way and is otherwise left alone.
    if (down > 1 || points.size() > 1) {
        // Two fingers: the owner's gesture, not a tap or a selection.
        if (_touchId >= 0) {
            cancelGesture();
            _touchId = -1;
        }
        return;
    }
    for (const QEventPoint &p : points) {
        // Only the finger that began the gesture moves or ends it.
        if (p.id() != _touchId) {
            continue;
        }
        if (p.state() == QEventPoint::Released) {
            _touchId = -1;
            pointerReleased(mapFromGlobal(p.globalPosition()));
        } else {
            pointerMoved(mapFromGlobal(p.globalPosition()));
        }
    }
}
