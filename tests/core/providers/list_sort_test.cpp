/*
 * Tests sortProjectList and projectStatusOrder on small hand-built projects whose ids make the
 * expected orders easy to read. The sort takes the list, a sort kind, a custom id order and a map
 * of last connection times by project id. It returns a new list and leaves its input unchanged.
 */
#include "core/providers/list_sort.h"

#include <gtest/gtest.h>

namespace {

// createdAt and updatedAt are both set to the given day of January 2024, so creation sorts depend
// only on createdDay.
Project project(qint64 id, const QString &name, const QString &status = "active", int createdDay = 1) {
    Project p;
    p.id = id;
    p.name = name;
    p.status = status;
    p.createdAt = Timestamp::fromParts(2024, 1, createdDay);
    p.updatedAt = p.createdAt;
    return p;
}

// Dereferences each id, so every project passed in must have one.
QList<qint64> ids(const QList<Project> &projects) {
    QList<qint64> out;
    for (const Project &p : projects) out << *p.id;
    return out;
}

} // namespace

TEST(SortProjectList, ConnectedDescPutsActiveFirstThenNewestConnection) {
    const Timestamp now = Timestamp::fromParts(2025, 6, 1, 12);
    const QList<Project> projects = {project(1, "archived, a minute ago", "archived"), project(2, "active, never"),
                                     project(3, "active, a year ago"), project(4, "active, yesterday"),
                                     project(5, "paused, never", "paused")};
    const QHash<qint64, Timestamp> last = {
        {1, Timestamp::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() - 60'000'000)},
        {3, Timestamp::fromParts(2024, 6, 1, 12)},
        {4, Timestamp::fromParts(2025, 5, 31, 12)},
    };
    // Active projects come first, newest connection first, and never-connected ones follow. The
    // rest are ordered by the same rule, so archived 1, connected a minute ago, still follows
    // every active project but precedes paused 5, which never connected.
    EXPECT_EQ(ids(sortProjectList(projects, ProjectSort::connectedDesc, {}, last)), QList<qint64>({4, 3, 2, 1, 5}));
    EXPECT_EQ(ids(projects), QList<qint64>({1, 2, 3, 4, 5})); // the given list is left alone
}

TEST(SortProjectList, ByNameCreationAndCustomOrder) {
    const QList<Project> projects = {project(1, "Beta", "active", 3), project(2, "alpha", "archived", 1),
                                     project(3, "gamma", "active", 2)};
    // Name order ignores case: "alpha" comes before "Beta".
    EXPECT_EQ(ids(sortProjectList(projects, ProjectSort::nameAsc, {}, {})), QList<qint64>({2, 1, 3}));
    EXPECT_EQ(ids(sortProjectList(projects, ProjectSort::nameDesc, {}, {})), QList<qint64>({3, 1, 2}));
    EXPECT_EQ(ids(sortProjectList(projects, ProjectSort::createdDesc, {}, {})), QList<qint64>({1, 3, 2}));
    EXPECT_EQ(ids(sortProjectList(projects, ProjectSort::createdAsc, {}, {})), QList<qint64>({2, 3, 1}));

    const QList<Project> numbered = {project(1, "one"), project(2, "two"), project(3, "three")};
    // In custom order the listed ids come first, in the listed order, and a repeated id counts
    // once. Unlisted projects follow in their given order. An empty order leaves the list as
    // given, and an unknown id such as 9 is skipped.
    for (const QList<qint64> &order : {QList<qint64>{3, 1}, QList<qint64>{1, 3, 1}}) {
        EXPECT_EQ(ids(sortProjectList(numbered, ProjectSort::custom, order, {})), QList<qint64>({3, 1, 2}));
    }
    EXPECT_EQ(ids(sortProjectList(numbered, ProjectSort::custom, {}, {})), QList<qint64>({1, 2, 3}));
    EXPECT_EQ(ids(sortProjectList(numbered, ProjectSort::custom, {9, 2}, {})), QList<qint64>({2, 1, 3}));
}

TEST(SortProjectList, StatusOrder) {
    // Only the exact lower-case "active" ranks 0. Any other status, including "Active" and empty
    // text, ranks 1.
    EXPECT_EQ(projectStatusOrder(project(1, "a", "active")), 0);
    EXPECT_EQ(projectStatusOrder(project(1, "a", "Active")), 1);
    EXPECT_EQ(projectStatusOrder(project(1, "a", "")), 1);
}
