/*
 * Paints the radio and check marks and builds the list rows that carry them. The marks let mouse
 * events through to their row, repaint on theme and enabled changes, and read the current theme on
 * every paint. RadioRow passes clicks on as chosen() and moves focus with Up and Down among its
 * sibling rows. CheckRow turns clicks into toggled() and updates its own box only when two-state.
 * selectAllState derives a header box's state from counts.
 */
#include "shared/widgets/choice_rows.h"

#include "shared/theme_controller.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include <algorithm>

// --- RadioMark -------------------------------------------------------------

RadioMark::RadioMark(QWidget *parent) : QWidget(parent) {
    setFixedSize(20, 20);
    // Mouse events pass through, so a press on the mark reaches the row that owns the click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    onThemeChange(this, [this] { update(); });
}

void RadioMark::setChecked(bool checked) {
    if (_checked != checked) {
        _checked = checked;
        update();
    }
}

void RadioMark::paintEvent(QPaintEvent *) {
    const ColorScheme &c = currentTheme().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = _checked ? c.primary : c.onSurfaceVariant;
    if (!isEnabled()) {
        color = withOpacity(c.onSurface, 0.38);
    }
    // A 2-pixel inset on the 20×20 widget gives a 16×16 ring, so the 2-pixel pen is not clipped at
    // the edges.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(color, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    if (_checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r.center(), 5, 5);
    }
}

void RadioMark::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

// --- CheckMark -------------------------------------------------------------

CheckMark::CheckMark(QWidget *parent) : QWidget(parent) {
    setFixedSize(18, 18);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    onThemeChange(this, [this] { update(); });
}

void CheckMark::setCheckState(Qt::CheckState state) {
    if (_state != state) {
        _state = state;
        update();
    }
}

void CheckMark::paintEvent(QPaintEvent *) {
    const ColorScheme &c = currentTheme().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A mixed state counts as on: it gets the filled box, with a dash in place of the tick.
    const bool on = _state != Qt::Unchecked;
    QColor fill = c.primary;
    QColor border = c.onSurfaceVariant;
    QColor mark = c.onPrimary;
    if (!isEnabled()) {
        fill = withOpacity(c.onSurface, 0.38);
        border = withOpacity(c.onSurface, 0.38);
        mark = c.surface;
    }
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, 2, 2);
        p.setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        if (_state == Qt::Checked) {
            QPainterPath tick;
            // For the 18×18 widget the box spans 1 to 17, so the tick runs from (4.5, 9) to (7.5,
            // 12.5) to (14, 5).
            tick.moveTo(box.left() + 3.5, box.center().y());
            tick.lineTo(box.left() + 6.5, box.bottom() - 4.5);
            tick.lineTo(box.right() - 3, box.top() + 4);
            p.drawPath(tick);
        } else {
            p.drawLine(QPointF(box.left() + 4, box.center().y()), QPointF(box.right() - 4, box.center().y()));
        }
    } else {
        p.setPen(QPen(border, 2));
        p.setBrush(Qt::NoBrush);
        // One more pixel of inset centres the 2-pixel border at 2..16, so the empty box covers the
        // same 1..17 as the filled one.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    }
}

void CheckMark::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

// --- RadioRow --------------------------------------------------------------

RadioRow::RadioRow(const QString &title, const QString &subtitle, QWidget *parent)
    : ListTile(title, subtitle, parent), _mark(new RadioMark) {
    setDense(true);
    setClickable(true);
    setLeading(_mark);
    subtitleLabel()->setWordWrap(false);
    // One elided subtitle line keeps every dense row at the same height.
    subtitleLabel()->setElided(true);
    connect(this, &ListTile::clicked, this, &RadioRow::chosen);
}

void RadioRow::setChecked(bool checked) {
    _mark->setChecked(checked);
    // The checked state is also given as text for accessibility; empty when not chosen.
    setAccessibleDescription(checked ? QStringLiteral("checked") : QString());
}

// --- CheckRow --------------------------------------------------------------

CheckRow::CheckRow(const QString &title, const QString &subtitle, QWidget *parent)
    : ListTile(title, subtitle, parent), _mark(new CheckMark) {
    setDense(true);
    setClickable(true);
    setTrailing(_mark);
    subtitleLabel()->setWordWrap(false);
    subtitleLabel()->setElided(true);
    connect(this, &ListTile::clicked, this, &CheckRow::onClicked);
}

void CheckRow::setTristate(bool tristate) { _tristate = tristate; }

void CheckRow::setCheckState(Qt::CheckState state) {
    // A two-state row turns a mixed request into a tick, so its box only ever shows ticked or
    // empty.
    if (!_tristate && state == Qt::PartiallyChecked) {
        state = Qt::Checked;
    }
    _mark->setCheckState(state);
}

void CheckRow::onClicked() {
    // True from both empty and mixed: a mixed select-all row emits toggled(true) and a ticked one
    // toggled(false).
    const bool wanted = _mark->checkState() != Qt::Checked;
    if (!_tristate) {
        _mark->setCheckState(wanted ? Qt::Checked : Qt::Unchecked);
    }
    emit toggled(wanted);
}

Qt::CheckState selectAllState(int selected, int total) {
    // (3, 3) gives Checked, (1, 3) Partially, (0, 3) Unchecked. With total 0, (0, 0) gives
    // Unchecked, and selected above total counts as all.
    if (total > 0 && selected >= total) {
        return Qt::Checked;
    }
    return selected < 1 ? Qt::Unchecked : Qt::PartiallyChecked;
}

void RadioRow::keyPressEvent(QKeyEvent *event) {
    const bool up = event->key() == Qt::Key_Up;
    // Only unmodified Up and Down are handled here; other keys and modified arrows go to ListTile.
    if ((up || event->key() == Qt::Key_Down) && event->modifiers() == Qt::NoModifier && parentWidget()) {
        event->accept();
        QList<RadioRow *> group;
        // The group is the visible, enabled RadioRow direct children of this parent, ordered top
        // to bottom by y.
        for (QObject *child : parentWidget()->children()) {
            if (auto *row = qobject_cast<RadioRow *>(child); row && row->isVisible() && row->isEnabled()) {
                group.append(row);
            }
        }
        std::sort(group.begin(), group.end(), [](const RadioRow *a, const RadioRow *b) { return a->y() < b->y(); });
        const qsizetype at = group.indexOf(this);
        const qsizetype next = up ? at - 1 : at + 1;
        // On the first or last row the key is still consumed, but the focus stays.
        if (at >= 0 && next >= 0 && next < group.size()) {
            RadioRow *row = group.at(next);
            row->setFocus(Qt::ShortcutFocusReason);
            // Scrolls the nearest enclosing QScrollArea so the newly focused row is fully in view,
            // with zero margins.
            for (QWidget *w = row->parentWidget(); w; w = w->parentWidget()) {
                if (auto *area = qobject_cast<QScrollArea *>(w)) {
                    area->ensureWidgetVisible(row, 0, 0);
                    break;
                }
            }
        }
        return;
    }
    ListTile::keyPressEvent(event);
}
