#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>

class OverlayHost;
class TextLabel;
class Button;

struct NoticeOptions {
    int durationMs = 4000;
    // An optional action at the end of the notice (for example "Undo").
    QString actionLabel;
    std::function<void()> action;
};

// Short notices at the bottom of the page area, one at a time, in the order
// they were asked for: a floating rounded bar with the text (always plain)
// and an optional action. A notice goes away after its time or when its
// action is pressed.
class NoticeHost : public QWidget {
    Q_OBJECT
public:
    // `overlays`, when given, is the dialog host of the same area: notices stay
    // above its scrim.
    explicit NoticeHost(QWidget *pageArea, OverlayHost *overlays = nullptr);

    void post(const QString &text, NoticeOptions options = {});
    // Hides the notice on screen (the next one in line follows).
    void hideCurrent();
    // Drops the notice on screen and every waiting one.
    void clear();

    // The text on screen, empty when none.
    QString currentText() const;
    int pending() const { return static_cast<int>(_queue.size()); }

    // The notice host nearest above `widget`, or none.
    static NoticeHost *of(const QWidget *widget);

signals:
    void noticeShown(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Notice {
        QString text;
        NoticeOptions options;
    };
    void build();
    void next();
    void place();

    std::deque<Notice> _queue;
    std::optional<Notice> _current;
    QTimer _timer;
    TextLabel *_label = nullptr;
    Button *_action = nullptr;
    QPointer<OverlayHost> _overlays;
};

// Shows `text` in the notice host above `context`; does nothing when there is
// none (the screen has gone).
void showNotice(const QWidget *context, const QString &text, NoticeOptions options = {});
