#pragma once

#include "core/models/port_forward.h"
#include "core/services/port_forward_service.h"

#include <QList>
#include <QWidget>

#include <functional>

class QLineEdit;
class TextLabel;
class IconButton;

// The strip above the terminal that warns that the session is written to a
// log file.
class SessionLoggedBanner : public QWidget {
    Q_OBJECT
public:
    explicit SessionLoggedBanner(QWidget *parent = nullptr);
    TextLabel *label() const { return _text; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The text as wide as it needs, cut only when the strip is narrower.
    void fitText();
    TextLabel *_text;
};

// The dark sheet with one field whose text goes to the terminal as typed,
// without a line end. `send` gets the text and says whether it was sent;
// the sheet closes once it was, and keeps the text otherwise.
class VoiceInputSheet : public QWidget {
    Q_OBJECT
public:
    explicit VoiceInputSheet(std::function<bool(const QString &)> send, QWidget *parent = nullptr);
    ~VoiceInputSheet() override;
    QLineEdit *field() const { return _field; }
    IconButton *sendButton() const { return _send; }
    void send();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    std::function<bool(const QString &)> _callback;
    QLineEdit *_field;
    IconButton *_send;
    bool _sent = false;
};

// The forwards of an agent with the statuses taken when it opened.
class ForwardSheet : public QWidget {
    Q_OBJECT
public:
    ForwardSheet(const QList<PortForward> &forwards, const QList<ForwardStatus> &statuses, QWidget *parent = nullptr);
};
