#pragma once

#include <QAbstractSlider>

#include <functional>

// A horizontal slider over whole steps (minimum, maximum and a step of 1, so
// every value between is a stop), with tick marks at the stops and a value
// label over the thumb while it is pressed or dragged. valueChanged() comes
// on every step of a drag. Keys move it by one (arrows) or to an end
// (Home/End).
class ValueSlider : public QAbstractSlider {
    Q_OBJECT
public:
    explicit ValueSlider(QWidget *parent = nullptr);
    // The text of the value label, for a value.
    void setLabelFormatter(std::function<QString(int)> formatter);
    QString labelText() const;
    // True while the value label shows.
    bool isLabelShown() const { return isSliderDown(); }
    // The position of a value's stop along the widget, for tests and taps.
    QPointF stopPosition(int value) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int valueAt(double x) const;
    double trackLeft() const;
    double trackRight() const;
    std::function<QString(int)> _formatter;
};
