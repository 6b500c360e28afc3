// The input helper delivers through the window: Qt's hit-testing, the focus
// chain and the pointer position decide who receives, as for a real user.
#include "support/event_loop.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

TEST(UserInput, ClicksReachTheWidgetUnderThePointNotTheOneNamed) {
    QWidget window;
    window.resize(300, 200);
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QPushButton(QStringLiteral("Go"), &window);
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    ASSERT_TRUE(user::showWindow(&window));

    user::click(button);
    EXPECT_EQ(clicks, 1);

    // A widget laid over the button takes the click, as it would for a user.
    auto *cover = new QWidget(&window);
    cover->setGeometry(button->geometry());
    cover->show();
    cover->raise();
    EXPECT_EQ(user::widgetUnder(button), cover);
    user::click(button);
    EXPECT_EQ(clicks, 1);

    // A child that lets the mouse through passes the click to what is below.
    cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    user::click(button);
    EXPECT_EQ(clicks, 2);
}

TEST(UserInput, KeysGoToTheFocusAndTabMovesIt) {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *first = new QLineEdit(&window);
    auto *second = new QLineEdit(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    ASSERT_TRUE(user::showWindow(&window));
    first->setFocus();

    user::type(&window, QStringLiteral("Hi 1"));
    user::key(&window, Qt::Key_Tab);
    user::type(&window, QStringLiteral("b"));
    EXPECT_EQ(first->text(), QStringLiteral("Hi 1"));
    EXPECT_EQ(second->text(), QStringLiteral("b"));
    EXPECT_TRUE(second->hasFocus());
}

TEST(UserInput, TheWheelGoesToWhatIsUnderThePointer) {
    QWidget window;
    window.resize(300, 200);
    auto *layout = new QVBoxLayout(&window);
    auto *area = new QScrollArea(&window);
    auto *content = new QWidget;
    content->setMinimumHeight(2000);
    area->setWidget(content);
    area->setWidgetResizable(true);
    layout->addWidget(area);
    ASSERT_TRUE(user::showWindow(&window));

    user::wheel(content, -120, QPoint(20, 20));
    EXPECT_GT(area->verticalScrollBar()->value(), 0);
}

TEST(UserInput, ADragPressesMovesAndReleases) {
    QWidget window;
    window.resize(300, 100);
    auto *layout = new QVBoxLayout(&window);
    auto *slider = new QSlider(Qt::Horizontal, &window);
    slider->setRange(0, 100);
    layout->addWidget(slider);
    ASSERT_TRUE(user::showWindow(&window));

    user::drag(slider, QPoint(2, slider->height() / 2), slider, QPoint(slider->width() - 2, slider->height() / 2));
    EXPECT_GT(slider->value(), 80);
}

// A handler that closes a page without waiting for anything runs inside the
// test's own call; the page it lets go of is deleted once the test waits, as
// it would be in the application's running event loop.
TEST(UserInput, AWaitDeliversTheDeletionsOfWhatTheTestsOwnCallClosed) {
    QWidget window;
    window.resize(300, 200);
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QPushButton(QStringLiteral("Close"), &window);
    layout->addWidget(button);
    QPointer<QWidget> page = new QWidget(&window);
    QObject::connect(button, &QPushButton::clicked, page, &QObject::deleteLater);
    ASSERT_TRUE(user::showWindow(&window));

    button->click();
    EXPECT_TRUE(runUntil([&] { return page.isNull(); }, std::chrono::seconds(2)));

    // The same through the window's own input.
    QPointer<QWidget> second = new QWidget(&window);
    QObject::connect(button, &QPushButton::clicked, second, &QObject::deleteLater);
    user::click(button);
    EXPECT_TRUE(runUntil([&] { return second.isNull(); }, std::chrono::seconds(2)));
}
