#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QFont>
#include <QImage>
#include <QWidget>

#include <optional>

// The opacity of every pulsing dot at `elapsedMs` of the shared clock: from
// 1.0 down to 0.35 and back with an ease-in-out curve, 1500 ms each way.
double statusPulseOpacity(qint64 elapsedMs);

// A filled circle in the colour of a job status. A running dot glows and
// pulses; all running dots follow one shared clock, so they pulse together,
// and each repaints (its own rectangle) only while it is on screen and the
// pulse changed its look. Any other status stands at full opacity.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(const QString &status, double size = 8, QWidget *parent = nullptr);

    void setStatus(const QString &status);
    const QString &status() const { return _status; }
    void setDotSize(double size);
    double dotSize() const { return _size; }
    // True while the dot follows the pulse clock.
    bool isPulsing() const { return _pulsing; }
    double currentOpacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void syncAnimation();
    QString _status;
    double _size;
    bool _pulsing = false;
    int _paintedAlpha = -1;
    // The dot at full opacity, made again when its colour or size changes.
    QImage _sprite;
    QRgb _spriteColor = 0;
    bool _spriteGlows = false;
};

// The status pill: an optional dot, the status label and, when given,
// " · " and a detail. Running, error and done are tinted in their colour;
// every other status shows the outlined idle look. Colour changes animate
// over 250 ms.
class StatusChip : public QWidget {
    Q_OBJECT
public:
    explicit StatusChip(const QString &status, std::optional<QString> detail = std::nullopt, bool showDot = false,
                        QWidget *parent = nullptr);

    void setStatus(const QString &status);
    void setDetail(std::optional<QString> detail);
    // The text shown: the status label, and " · " with the detail.
    QString text() const;
    StatusDot *dot() const { return _dot; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Look {
        QColor foreground;
        QColor background;
        QColor border;
    };
    Look targetLook() const;
    void retarget();

    QString _status;
    std::optional<QString> _detail;
    bool _showDot;
    StatusDot *_dot = nullptr;
    Look _from;
    Look _to;
    double _t = 1.0;
    QVariantAnimation _animation;
    // Where the ink of the text last painted begins, for that text and font.
    QString _inkText;
    QFont _inkFont;
    qreal _inkLeft = 0;
};
