#include "lib/async/errors.h"
#include "lib/async/timeout.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

using namespace std::chrono_literals;

TEST(ErrorText, EachKindShowsItsOwnForm) {
    EXPECT_EQ(errorText(AppError(QStringLiteral("boom"))), QStringLiteral("Exception: boom"));
    EXPECT_EQ(errorText(TimeoutError(QStringLiteral("Remote command timed out"))),
              QStringLiteral("TimeoutException: Remote command timed out"));
    EXPECT_EQ(errorText(Error(QStringLiteral("Connection refused"))), QStringLiteral("Connection refused"));
    EXPECT_EQ(errorText(std::runtime_error("plain")), QStringLiteral("plain"));
    EXPECT_EQ(errorText(std::make_exception_ptr(AppError(QStringLiteral("x")))), QStringLiteral("Exception: x"));
    EXPECT_EQ(errorText(std::make_exception_ptr(42)), QStringLiteral("Unknown error"));
    EXPECT_EQ(errorText(std::exception_ptr()), QString());
}

namespace {
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value) {
    co_await QCoro::sleepFor(delay);
    co_return value;
}
QCoro::Task<int> failAfter(std::chrono::milliseconds delay) {
    co_await QCoro::sleepFor(delay);
    throw AppError(QStringLiteral("inner"));
}
QCoro::Task<int> immediate() { co_return 7; }
QCoro::Task<void> voidAfter(std::chrono::milliseconds delay, bool *ran) {
    co_await QCoro::sleepFor(delay);
    *ran = true;
}
} // namespace

TEST(WithTimeout, TheFasterSideWins) {
    EXPECT_EQ(await(withTimeout(valueAfter(10ms, 5), 2s, QStringLiteral("late"))), 5);
    EXPECT_EQ(await(withTimeout(immediate(), 1s, QStringLiteral("late"))), 7);
    try {
        await(withTimeout(valueAfter(150ms, 5), 30ms, QStringLiteral("too slow")));
        FAIL() << "expected a time-out";
    } catch (const TimeoutError &e) {
        EXPECT_EQ(e.displayText(), QStringLiteral("TimeoutException: too slow"));
    }
    await(QCoro::sleepFor(200ms)); // let the loser end
}

TEST(WithTimeout, ErrorsOfTheTaskPassThroughAndLateOutcomesAreIgnored) {
    EXPECT_THROW(await(withTimeout(failAfter(10ms), 2s, QStringLiteral("late"))), AppError);

    // The loser goes on by itself and its failure reaches nobody.
    EXPECT_THROW(await(withTimeout(failAfter(50ms), 10ms, QStringLiteral("t"))), TimeoutError);
    bool ran = false;
    EXPECT_THROW(await(withTimeout(voidAfter(60ms, &ran), 10ms, QStringLiteral("t"))), TimeoutError);
    EXPECT_TRUE(runUntil([&] { return ran; }));
    await(withTimeout(voidAfter(1ms, &ran), 1s, QStringLiteral("t")));
    await(QCoro::sleepFor(100ms)); // let the failing loser end
}
