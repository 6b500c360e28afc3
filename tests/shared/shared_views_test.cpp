#include "shared/agent_visuals.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/status_indicators.h"

#include "support/ui_events.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {
class SharedViews : public ::testing::Test {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        L10nScope::instance().setLocale(LocaleTag(u"en"));
    }
};
} // namespace

TEST_F(SharedViews, StatusChipReadsLabelDetailAndShowsAPulsingDot) {
    StatusChip chip(QStringLiteral("running"), QStringLiteral("2m"), true);
    EXPECT_EQ(chip.text(), l10n().statusRunning() + QStringLiteral(" · 2m"));
    ASSERT_TRUE(chip.dot());
    chip.show();
    EXPECT_TRUE(chip.dot()->isPulsing());
    EXPECT_EQ(chip.dot()->dotSize(), 7);
    EXPECT_GE(chip.sizeHint().height(), 7 + 10);

    chip.setStatus(QStringLiteral("waiting"));
    EXPECT_EQ(chip.text(), l10n().statusIdle() + QStringLiteral(" · 2m"));
    EXPECT_FALSE(chip.dot()->isPulsing());
    EXPECT_EQ(chip.dot()->currentOpacity(), 1.0);

    StatusChip plain(QStringLiteral("done"));
    EXPECT_EQ(plain.text(), l10n().statusDone());
    EXPECT_FALSE(plain.dot());

    L10nScope::instance().setLocale(LocaleTag(u"de"));
    EXPECT_EQ(plain.text(), l10n().statusDone());
    L10nScope::instance().setLocale(LocaleTag(u"en"));
}

TEST_F(SharedViews, AllRunningDotsShareOnePulseClock) {
    StatusDot a(QStringLiteral("running"));
    StatusDot b(QStringLiteral("running"));
    StatusDot idle(QStringLiteral("idle"));
    a.show();
    b.show();
    idle.show();
    EXPECT_EQ(FrameClock::instance().listeners(), 2);
    EXPECT_EQ(a.currentOpacity(), b.currentOpacity());
    // Animations off: the clock stands still and the dots rest at full opacity.
    EXPECT_FALSE(FrameClock::instance().isRunning());
    EXPECT_EQ(a.currentOpacity(), 1.0);
    b.setStatus(QStringLiteral("error"));
    EXPECT_EQ(FrameClock::instance().listeners(), 1);
    a.hide();
    EXPECT_EQ(FrameClock::instance().listeners(), 0);
    // The pulse curve: 1 at rest, 0.35 at the turn, back to 1 after 3 s.
    EXPECT_DOUBLE_EQ(statusPulseOpacity(0), 1.0);
    EXPECT_NEAR(statusPulseOpacity(1500), 0.35, 1e-9);
    EXPECT_DOUBLE_EQ(statusPulseOpacity(3000), 1.0);
    EXPECT_NEAR(statusPulseOpacity(750), statusPulseOpacity(2250), 1e-9);
}

TEST_F(SharedViews, EmptyStateWithoutMessageOrActionShowsOnlyCircleAndTitle) {
    EmptyState bare(MaterialIcon::folder, QStringLiteral("No <b>projects</b>"));
    bare.resize(600, 400);
    bare.show();
    EXPECT_TRUE(bare.titleLabel()->isVisible());
    EXPECT_EQ(bare.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(bare.messageLabel()->isVisible());
    EXPECT_FALSE(bare.action());

    auto *retry = new Button(QStringLiteral("Retry"), ButtonVariant::tonal, MaterialIcon::refresh);
    EmptyState failed(MaterialIcon::error_outline, QStringLiteral("Failed"), QStringLiteral("Exception: boom"), retry, true);
    failed.resize(600, 400);
    failed.show();
    EXPECT_TRUE(failed.isError());
    EXPECT_TRUE(failed.messageLabel()->isVisible());
    EXPECT_TRUE(retry->isVisible());
    EXPECT_LE(failed.titleLabel()->width(), 420);
}

TEST_F(SharedViews, MaxWidthCentresAndCaps) {
    auto *child = new QWidget;
    MaxWidth capped(MaxWidth::form, child);
    capped.resize(1200, 300);
    capped.show();
    EXPECT_EQ(child->geometry(), QRect(220, 0, 760, 300));
    capped.resize(500, 300);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 500, 300));
}

TEST_F(SharedViews, AgentAvatarIsACircleOfTheGivenRadius) {
    AgentAvatar avatar(QStringLiteral("aider"), 18);
    EXPECT_EQ(avatar.sizeHint(), QSize(36, 36));
    QImage image(avatar.sizeHint(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    avatar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The corner is outside the circle, the centre is the glyph's colour.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_GT(image.pixelColor(2, 18).alpha(), 0);
}
