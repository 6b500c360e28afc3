#pragma once

#include <QWidget>

// Centres its child horizontally and gives it at most `maxWidth` logical
// pixels (960 for lists, 760 for forms and detail pages); a narrower space
// gives the child all of it. The child takes the whole height.
class MaxWidth : public QWidget {
    Q_OBJECT
public:
    static constexpr int list = 960;
    static constexpr int form = 760;

    MaxWidth(int maxWidth, QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    int maxWidth() const { return _maxWidth; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void place();
    void syncHeightForWidth();
    int _maxWidth;
    QWidget *_child;
};

// A new widget that holds `child` in the middle of the space it is given,
// at the child's own size.
QWidget *centredBox(QWidget *child);
