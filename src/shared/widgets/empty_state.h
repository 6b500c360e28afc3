#pragma once

#include "shared/icons.h"

#include <QWidget>

#include <optional>

class TextLabel;
class IconView;

// The placeholder of an empty or failed list, centred in its space in a
// column at most 420 wide: a circle of 88 holding the icon at 40, the title,
// the optional message and the optional action. The error look draws the
// icon in the error colour on the error colour at 10 %.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(MaterialIcon icon, const QString &title, std::optional<QString> message = std::nullopt,
               QWidget *action = nullptr, bool isError = false, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setMessage(std::optional<QString> message);
    MaterialIcon icon() const { return _icon; }
    bool isError() const { return _isError; }
    TextLabel *titleLabel() const { return _title; }
    TextLabel *messageLabel() const { return _message; }
    QWidget *action() const { return _action; }

private:
    MaterialIcon _icon;
    bool _isError;
    TextLabel *_title;
    TextLabel *_message;
    QWidget *_messageGap;
    QWidget *_action;
};
