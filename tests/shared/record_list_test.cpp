/*
 * Checks RecordListModel, which is keyed by each record's id. setRecords must turn a new list into
 * row removals, moves, insertions and data changes, and Log records those signals in the order
 * they arrive. Each case first loads the old list without logging, then logs only the change to
 * the new one. moveRecord must reorder a single row and keep every record, including for
 * out-of-range indices.
 */
#include "shared/widgets/record_list.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

namespace {

// The defaulted equality compares both id and text, so a record with the same id but new text
// counts as changed.
struct Item {
    qint64 id = 0;
    QString text;
    bool operator==(const Item &) const = default;
};

// What a model told its views, one line per notification.
struct Log {
    QStringList lines;
    // Each lambda appends one line per signal in emission order. rowsMoved logs the first source
    // row and the destination row as the signal gives it. The lambdas capture this, so the Log
    // must outlive the model's signals.
    void attach(QAbstractItemModel &model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            lines << QStringLiteral("insert %1-%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            lines << QStringLiteral("remove %1-%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex &, int first, int, const QModelIndex &, int to) {
                             lines << QStringLiteral("move %1>%2").arg(first).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex &a, const QModelIndex &b) {
            lines << QStringLiteral("change %1-%2").arg(a.row()).arg(b.row());
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { lines << QStringLiteral("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { lines << QStringLiteral("layout"); });
    }
};

// Gives each id the text "item N", except the id equal to changed, which gets "changed". The
// default of -1 matches none of the positive ids used here. For example, items({1, 2}, 2) yields
// {1, "item 1"} and {2, "changed"}.
QList<Item> items(std::initializer_list<qint64> ids, qint64 changed = -1) {
    QList<Item> list;
    for (qint64 id : ids) {
        list.append({id, id == changed ? QStringLiteral("changed") : QStringLiteral("item %1").arg(id)});
    }
    return list;
}

// As a standard vector: Qt's list comparison hands a null pointer to
// memcmp when one of two empty lists never held anything.
std::vector<qint64> plain(const QList<qint64> &ids) { return {ids.begin(), ids.end()}; }

} // namespace

// Each new list reaches the views as the smallest story of rows removed,
// moved, inserted and changed, never as a reset, and the model ends up
// holding exactly the new list.
TEST(RecordListModel, NewListsArriveAsDiffs) {
    // told lists the expected notification lines in order. An empty list means setRecords must
    // emit nothing at all.
    struct Case {
        const char *name;
        QList<Item> before;
        QList<Item> after;
        QStringList told;
    };
    const QList<Case> cases = {
        {"first load", {}, items({1, 2, 3}), {"insert 0-2"}},
        {"nothing changed", items({1, 2, 3}), items({1, 2, 3}), {}},
        {"one record changed", items({1, 2, 3}), items({1, 2, 3}, 2), {"change 1-1"}},
        {"a run removed", items({1, 2, 3, 4}), items({1, 4}), {"remove 1-2"}},
        {"removed at both ends", items({1, 2, 3, 4}), items({2, 3}), {"remove 3-3", "remove 0-0"}},
        {"last moved to the top", items({1, 2, 3}), items({3, 1, 2}), {"move 2>0"}},
        {"moved and changed", items({1, 2, 3}), items({2, 1, 3}, 1), {"move 1>0", "change 1-1"}},
        {"inserted between", items({1, 4}), items({1, 2, 3, 4}), {"insert 1-2"}},
        {"everything at once", items({1, 2, 3}), items({4, 3, 1, 5}), {"remove 1-1", "insert 0-0", "move 2>1", "insert 3-3"}},
        {"a record listed twice", items({1}), items({2, 1, 2}), {"insert 0-0"}},
        {"all gone", items({1, 2}), {}, {"remove 0-1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordListModel<Item> model([](const Item &item) { return item.id; });
        // The old list is loaded before the log attaches, so only the transition to the new list
        // is recorded.
        model.setRecords(c.before);
        Log log;
        log.attach(model);
        model.setRecords(c.after);
        EXPECT_EQ(log.lines, c.told) << log.lines.join(u", ").toStdString();
        // The expected rows keep the first occurrence of each id and drop later repeats. For
        // example, {2, 1, 2} becomes {2, 1}, which is why that case reports only "insert 0-0".
        QList<Item> expected;
        QList<qint64> seen;
        for (const Item &item : c.after) {
            if (!seen.contains(item.id)) {
                seen.append(item.id);
                expected.append(item);
            }
        }
        EXPECT_EQ(model.rows().size(), expected.size());
        // Bounded by the shorter length, so a size mismatch that was already reported above does
        // not index past either list.
        for (qsizetype i = 0; i < std::min(model.rows().size(), expected.size()); ++i) {
            EXPECT_EQ(model.rows()[i], expected[i]);
        }
        EXPECT_EQ(plain(model.ids()), plain(seen));
        for (int row = 0; row < model.rowCount(); ++row) {
            // Each row's idRole must return the id of the record now at that row.
            EXPECT_EQ(model.index(row).data(RecordListModelBase::idRole).toLongLong(), seen[row]);
        }
    }
}

// A drop moves one row at once and keeps every record.
TEST(RecordListModel, MoveRecordPutsTheRowWhereItLands) {
    // from and to are the row indices handed to moveRecord. ids is the order the table expects
    // afterwards.
    struct Case {
        int from;
        int to;
        QList<qint64> ids;
    };
    // Moving 0 to 2 gives {2, 3, 1}, and 2 to 0 gives {3, 1, 2}. A move to the same row, to 3 (the
    // row count) or from -1 leaves {1, 2, 3} unchanged.
    const Case cases[] = {
        {0, 2, {2, 3, 1}}, {2, 0, {3, 1, 2}}, {1, 1, {1, 2, 3}}, {0, 3, {1, 2, 3}}, {-1, 0, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        RecordListModel<Item> model([](const Item &item) { return item.id; });
        model.setRecords(items({1, 2, 3}));
        model.moveRecord(c.from, c.to);
        EXPECT_EQ(plain(model.ids()), plain(c.ids)) << c.from << " to " << c.to;
        QList<qint64> rowIds;
        for (const Item &item : model.rows()) {
            rowIds.append(item.id);
        }
        // The stored records must follow the same order as ids.
        EXPECT_EQ(plain(rowIds), plain(c.ids));
    }
}
