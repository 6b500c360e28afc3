/*
 * Checks forwardChipLook against a table. It picks the chip's text and optional colour from a port
 * forward and its optional live status. A ForwardStatusChip built from the same inputs must show
 * the same text and a usable width. Localization and theme come from the application's current
 * ones, so the expected values follow them.
 */
#include "shared/widgets/forward_status_chip.h"

#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"

#include <gtest/gtest.h>

TEST(ForwardStatusChip, TextAndColourFollowTheStatus) {
    const AppL10n &en = l10n();
    const Theme &theme = currentTheme();
    // Forwards local port 8080 to localhost:80. The disabled forward differs only in its enabled
    // flag, set through copyWith.
    const PortForward enabled(PortForwardDirection::local, QString(), 8080, QStringLiteral("localhost"), 80);
    const PortForward disabled = enabled.copyWith({.enabled = false});
    // Only the state and the optional holder vary. The id, names and forward stay fixed.
    auto status = [&](ForwardState state, std::optional<QString> holder = std::nullopt) {
        return ForwardStatus{1, QStringLiteral("agent"), QStringLiteral("key"), enabled, state, std::nullopt, holder};
    };
    const struct {
        PortForward forward;
        std::optional<ForwardStatus> status;
        QString text;
        std::optional<QColor> color;
    } cases[] = {
        {enabled, std::nullopt, en.forwardStatusIdle(), std::nullopt},
        {disabled, std::nullopt, en.forwardStatusDisabled(), std::nullopt},
        {enabled, status(ForwardState::active), en.forwardStatusActive(), theme.status.running},
        {enabled, status(ForwardState::failed), en.forwardStatusFailed(), theme.status.error},
        {enabled, status(ForwardState::conflict, QStringLiteral("build box")),
         en.forwardStatusInUse(QStringLiteral("build box")), theme.status.warning},
        {enabled, status(ForwardState::conflict), en.forwardStatusInUse(QString()), theme.status.warning},
        // A holder's name from outside stays on one line.
        {enabled, status(ForwardState::conflict, QStringLiteral("<i>a</i>\nb")),
         en.forwardStatusInUse(QStringLiteral("<i>a</i> b")), theme.status.warning},
    };
    for (const auto &c : cases) {
        const ForwardChipLook look = forwardChipLook(en, theme, c.forward, c.status);
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.color, c.color) << c.text.toStdString();
        ForwardStatusChip chip(c.forward, c.status);
        EXPECT_EQ(chip.text(), c.text);
        // Width above 20 shows the chip sizes itself to a real label for every case.
        EXPECT_GT(chip.sizeHint().width(), 20);
    }
}
