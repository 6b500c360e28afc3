#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QAbstractScrollArea;
class QTimer;
class ProgressRing;

// Pull-to-refresh around a scroll area. With the list at its top, dragging
// down with the pointer or a finger (from anywhere over the list), or going
// on scrolling up with the wheel, pulls a round indicator down from the top
// edge; letting go past the trigger distance refreshes, short of it the
// indicator goes back. While a refresh runs the indicator spins and further
// pulls do nothing. A press that turned into a pull is not a click on the row
// under it.
class PullToRefresh : public QWidget {
    Q_OBJECT
public:
    // Pixels of pull (after the drag's resistance) that trigger a refresh,
    // and the furthest the indicator follows.
    static constexpr int triggerDistance = 64;
    static constexpr int maxDistance = 96;

    // Wraps `area`, which the wrapper takes into its own layout.
    explicit PullToRefresh(QAbstractScrollArea *area, QWidget *parent = nullptr);
    ~PullToRefresh() override;

    QAbstractScrollArea *scrollArea() const { return _area; }
    // What a refresh runs; the indicator spins until its task ends. Without
    // a handler (or with one that finishes at once) it goes straight away.
    void setOnRefresh(std::function<QCoro::Task<void>()> handler);
    bool isRefreshing() const { return _refreshing; }
    // Off: pulls do nothing (a list that is being reordered by hand).
    void setRefreshEnabled(bool enabled);
    bool isRefreshEnabled() const { return _refreshEnabled; }
    // The current pull in pixels (0 while nothing is pulled).
    double pullDistance() const { return _distance; }
    QWidget *indicator() const { return _indicator; }

signals:
    // A pull passed the trigger distance; emitted before the handler runs.
    void refreshRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool atTop() const;
    bool isOverList(QObject *watched) const;
    void setDistance(double distance);
    void release();
    void startRefresh();
    QCoro::Task<void> _runRefresh();
    void placeIndicator();

    QAbstractScrollArea *_area;
    QWidget *_indicator;
    ProgressRing *_ring;
    QTimer *_wheelIdle;
    std::function<QCoro::Task<void>()> _handler;
    double _distance = 0;
    bool _refreshing = false;
    bool _refreshEnabled = true;
    // A pointer press over the list while it was at its top.
    bool _pressed = false;
    bool _pulling = false;
    double _pressY = 0;
    QPointer<QObject> _pressTarget;
};
