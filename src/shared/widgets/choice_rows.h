#pragma once

#include "shared/widgets/controls.h"

#include <QWidget>

// The round mark of a radio row: a ring, filled in the middle when chosen.
class RadioMark : public QWidget {
    Q_OBJECT
public:
    explicit RadioMark(QWidget *parent = nullptr);
    void setChecked(bool checked);
    bool isChecked() const { return _checked; }
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool _checked = false;
};

// The square box of a check-box row: empty, ticked or mixed (a dash).
class CheckMark : public QWidget {
    Q_OBJECT
public:
    explicit CheckMark(QWidget *parent = nullptr);
    void setCheckState(Qt::CheckState state);
    Qt::CheckState checkState() const { return _state; }
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Qt::CheckState _state = Qt::Unchecked;
};

// A dense list row with a radio mark in front: one of a group of choices.
// The row does not mark itself: a click emits chosen() and the owner marks
// the row of its current choice with setChecked (so the rows always show
// the owner's state). The radio rows of one parent are a group: Up and Down
// move the focus to the row above and below (scrolled into sight).
class RadioRow : public ListTile {
    Q_OBJECT
public:
    explicit RadioRow(const QString &title, const QString &subtitle = QString(), QWidget *parent = nullptr);
    void setChecked(bool checked);
    bool isChecked() const { return _mark->isChecked(); }
    RadioMark *mark() const { return _mark; }

signals:
    void chosen();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    RadioMark *_mark;
};

// A dense list row with a check box at its end. A two-state row ticks and
// unticks itself on a click and emits toggled(new state). A tristate row is
// driven by code only: its box shows what setCheckState set (the mixed state
// included), a click emits toggled(true) unless the box is ticked and
// toggled(false) when it is, and the box changes only when the owner sets it.
class CheckRow : public ListTile {
    Q_OBJECT
public:
    explicit CheckRow(const QString &title, const QString &subtitle = QString(), QWidget *parent = nullptr);
    void setTristate(bool tristate);
    bool isTristate() const { return _tristate; }
    void setChecked(bool checked) { setCheckState(checked ? Qt::Checked : Qt::Unchecked); }
    bool isChecked() const { return _mark->checkState() == Qt::Checked; }
    void setCheckState(Qt::CheckState state);
    Qt::CheckState checkState() const { return _mark->checkState(); }
    CheckMark *mark() const { return _mark; }

signals:
    void toggled(bool checked);

private:
    void onClicked();

    CheckMark *_mark;
    bool _tristate = false;
};

// The state a "select all" box shows for `selected` of `total` items:
// ticked when all are selected, empty when none, mixed otherwise.
Qt::CheckState selectAllState(int selected, int total);
