#pragma once

#include "core/models/port_forward.h"
#include "core/services/port_forward_service.h"

#include <QColor>
#include <QWidget>

#include <optional>

class AppL10n;
class QPainter;
struct Theme;

// What the chip of one forward says and in which colour: the live state when
// a session runs the forward, else whether the forward is enabled.
struct ForwardChipLook {
    QString text;
    // The state's colour; none for the outlined look without a status.
    std::optional<QColor> color;
};
ForwardChipLook forwardChipLook(const AppL10n &l10n, const Theme &theme, const PortForward &forward,
                                const std::optional<ForwardStatus> &status);
// The colour of a live state.
QColor forwardStateColor(const Theme &theme, ForwardState state);

// The pill's size for a look, and the pill painted in `rect`: the chip
// below and the rows that paint it share them.
QSize forwardChipSize(const ForwardChipLook &look, const Theme &theme);
void paintForwardChip(QPainter &painter, const QRect &rect, const ForwardChipLook &look, const Theme &theme);

// The pill that shows one forward's live state. With a status it is filled
// with the state's colour at 14 % and its text is in that colour; without one
// it is transparent with a thin outline and muted text. The holder's name of
// a conflict is plain text.
class ForwardStatusChip : public QWidget {
    Q_OBJECT
public:
    explicit ForwardStatusChip(PortForward forward, std::optional<ForwardStatus> status = std::nullopt,
                               QWidget *parent = nullptr);

    void setStatus(std::optional<ForwardStatus> status);
    const std::optional<ForwardStatus> &status() const { return _status; }
    QString text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    PortForward _forward;
    std::optional<ForwardStatus> _status;
};
