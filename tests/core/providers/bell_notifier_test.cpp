#include "core/providers/bell_notifier.h"

#include <gtest/gtest.h>


TEST(BellNotifier, KeepsTheLatestBellOfEachAgentAndProject) {
    BellNotifier bells;
    struct {
        int n = 0;
        int count() const { return n; }
    } changed;
    QObject::connect(&bells, &BellNotifier::changed, [&changed] { ++changed.n; });
    const Timestamp t1 = Timestamp::fromParts(2024, 3, 1, 10);
    const Timestamp t2 = Timestamp::fromParts(2024, 3, 1, 11);

    bells.ring(1, 5, t1);
    bells.ring(1, 5, t2);
    bells.ring(1, std::nullopt, t1);
    bells.ring(2, 5, t1);
    bells.ring(3, 6, t1);
    EXPECT_EQ(changed.count(), 5);
    EXPECT_EQ(bells.state().size(), 4);
    EXPECT_EQ(bells.state().value(BellKey{1, 5}), t2);
    EXPECT_EQ(bells.state().value(BellKey{1, std::nullopt}), t1);

    // Every change is a new map: an earlier copy is left as it was.
    const BellState before = bells.state();
    bells.clear(1, 5);
    EXPECT_TRUE(before.contains(BellKey{1, 5}));
    EXPECT_FALSE(bells.state().contains(BellKey{1, 5}));
    EXPECT_EQ(changed.count(), 6);

    // Clearing what is not there publishes nothing.
    bells.clear(1, 5);
    bells.clear(9, std::nullopt);
    bells.clearProject(42);
    EXPECT_EQ(changed.count(), 6);

    // A project's keys go; other projects' and those without a project stay.
    bells.ring(4, 5, t2);
    bells.clearProject(5);
    EXPECT_EQ(changed.count(), 8);
    EXPECT_EQ(bells.state().keys().size(), 2);
    EXPECT_TRUE(bells.state().contains(BellKey{1, std::nullopt}));
    EXPECT_TRUE(bells.state().contains(BellKey{3, 6}));
}
