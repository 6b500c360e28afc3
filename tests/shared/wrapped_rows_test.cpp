#include "shared/widgets/controls.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/themed.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

// A row whose subtitle wraps over several lines, in the nesting every
// settings and editor page uses: Card in a column, in MaxWidth, in a
// resizable scroll area. The subtitle must get its full wrapped height at
// any width, both wide and narrow.
TEST(WrappedRows, ListTileSubtitleGetsItsWrappedHeightInsideAScrollArea) {
    const QString longText = QStringLiteral(
        "Use this when the keyboard has no backspace key of its own: a button for deleting the character before "
        "the cursor is shown above the keyboard, and it repeats while held down, so longer corrections remain easy.");
    for (const int width : {1280, 700}) {
        SCOPED_TRACE(width);
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *column = new QWidget;
        auto *columnLayout = new QVBoxLayout(column);
        auto *card = new Card;
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        auto *tile = new ListTile(QStringLiteral("No hardware backspace"), longText);
        cardLayout->addWidget(tile);
        auto *below = new ListTile(QStringLiteral("Next row"), QStringLiteral("short"));
        cardLayout->addWidget(below);
        columnLayout->addWidget(card);
        columnLayout->addStretch(1);
        scroll.setWidget(new MaxWidth(MaxWidth::form, column));
        scroll.resize(width, 400);
        scroll.show();

        TextLabel *label = tile->subtitleLabel();
        const auto holds = [&] {
            return label->width() > 0 && label->height() >= label->heightForWidth(label->width());
        };
        EXPECT_TRUE(runUntil(holds)) << "subtitle " << label->width() << "x" << label->height()
                                           << ", needs " << label->heightForWidth(label->width());
        // More than one line at these widths, and the row below starts under
        // the grown row instead of over its last lines.
        EXPECT_GT(label->height(), label->fontMetrics().height() * 3 / 2);
        EXPECT_GE(below->y(), tile->y() + tile->height());
        EXPECT_GE(tile->height(), label->geometry().bottom());
    }
}
