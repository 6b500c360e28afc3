/*
 * Checks the plain state objects behind the configuration export and import sheets, with no
 * widgets or database involved. The export test feeds `ExportSheetState::preselect` lists that
 * arrive one at a time. It then runs a table of selections against the button label, `canExport`
 * and the order `chosenAgents` returns, and checks that `retry` goes back to selection with the
 * choices kept. The import test gives `ImportSheetState::fetched` two identical agents and one
 * project, and checks index-based selection and its ordering. It also checks that `retry` clears
 * everything fetched but keeps the server.
 */
#include "features/settings/transfer_model.h"
#include "shared/l10n_scope.h"

#include <gtest/gtest.h>

namespace {

// Builds an agent with only the fields these checks read; the host and username are fixed strings,
// so agents differ by id and name alone.
Agent agent(qint64 id, const QString &name) {
    Agent a;
    a.id = id;
    a.name = name;
    a.host = QStringLiteral("h");
    a.username = QStringLiteral("u");
    return a;
}

Project project(qint64 id, const QString &name) {
    Project p;
    p.id = id;
    p.name = name;
    return p;
}

} // namespace

TEST(TransferModel, ExportPreselectsOnceAndLabelsTheButtonByWhatIsMissing) {
    ExportSheetState state;
    const QList<Agent> agents{agent(1, QStringLiteral("a")), agent(2, QStringLiteral("b"))};
    const QList<Project> projects{project(7, QStringLiteral("p")), project(8, QStringLiteral("q"))};

    // Each list is chosen once it has loaded, whichever loads first; records
    // that come after that are not.
    state.preselect(std::nullopt, std::nullopt);
    // A nullopt list means it has not loaded, so neither preselected flag may turn on.
    EXPECT_FALSE(state.agentsPreselected || state.projectsPreselected);
    // Agents have loaded but projects have not, so only agents are chosen, and `preselected()`
    // stays false because it needs both lists.
    state.preselect(agents, std::nullopt);
    EXPECT_EQ(state.selectedAgentIds.items(), (QList<qint64>{1, 2}));
    EXPECT_TRUE(state.selectedProjectIds.isEmpty());
    EXPECT_FALSE(state.preselected());
    // Agent 3 arrives after the agents were already preselected, so the selection stays {1, 2},
    // while projects load here for the first time and are all chosen.
    state.preselect(agents + QList<Agent>{agent(3, QStringLiteral("c"))}, projects);
    EXPECT_EQ(state.selectedAgentIds.items(), (QList<qint64>{1, 2}));
    EXPECT_EQ(state.selectedProjectIds.items(), (QList<qint64>{7, 8}));
    EXPECT_TRUE(state.preselected());
    // An empty list has loaded too: a project that comes later is not chosen.
    ExportSheetState empty;
    // The empty project list sets the projects flag, so the later list holding 7 and 8 chooses
    // nothing.
    empty.preselect(agents, QList<Project>{});
    empty.preselect(agents, projects);
    EXPECT_EQ(empty.selectedAgentIds.items(), (QList<qint64>{1, 2}));
    EXPECT_TRUE(empty.selectedProjectIds.isEmpty());

    struct Case {
        QList<qint64> agents;
        QList<qint64> projects;
        bool server;
        QString label;
        bool enabled;
    };
    // The rows show which label wins: with nothing ticked the sheet asks for a selection even when
    // a server is set; with items ticked but no server it asks for a server; with both it counts
    // agents plus projects, so {2, 1} and {8, 7} give 4.
    const Case cases[] = {
        {{}, {}, false, l10n().configSelectToExport(), false},
        {{}, {}, true, l10n().configSelectToExport(), false},
        {{1}, {}, false, l10n().transferSelectServer(), false},
        {{}, {8}, true, l10n().configExportCount(1), true},
        {{2, 1}, {8, 7}, true, l10n().configExportCount(4), true},
    };
    for (const Case &c : cases) {
        ExportSheetState s;
        for (qint64 id : c.agents) {
            s.selectedAgentIds.add(id);
        }
        for (qint64 id : c.projects) {
            s.selectedProjectIds.add(id);
        }
        if (c.server) {
            // Any agent can serve as the server here, since only whether one is set matters.
            s.server = agents[0];
        }
        EXPECT_EQ(s.buttonLabel(), c.label);
        EXPECT_EQ(s.canExport(), c.enabled);
        // Chosen records come in list order, whatever the order of ticking.
        QList<qint64> chosen;
        // For the {2, 1} row, ticking 2 then 1 still yields 1, 2, because `chosenAgents` walks the
        // passed list and keeps the ticked ids.
        for (const Agent &a : s.chosenAgents(agents)) {
            chosen.append(*a.id);
        }
        QList<qint64> expected = c.agents;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(chosen, expected);
    }
    // Pins the English count label, which the sheet tests compare as a literal.
    EXPECT_EQ(l10n().configExportCount(4), QStringLiteral("Export 4 items"));

    state.server = agents[1];
    state.step = ExportStep::error;
    state.error = QStringLiteral("Exception: x");
    // `retry` leaves the error step for `select`, and keeps both the chosen server and the two
    // agents ticked by `preselect`.
    state.retry();
    EXPECT_EQ(state.step, ExportStep::select);
    EXPECT_EQ(state.server, agents[1]);
    EXPECT_EQ(state.selectedAgentIds.size(), 2);
}

TEST(TransferModel, ImportSelectsEverythingFetchedAndRetryKeepsOnlyTheServer) {
    ImportSheetState state;
    state.server = agent(1, QStringLiteral("srv"));
    EXPECT_EQ(state.buttonLabel(), l10n().configSelectToImport());
    Agent twin = agent(0, QStringLiteral("twin"));
    // Without an id the fetched agents cannot be told apart by id, so import selection is by
    // position in the fetched list, hence `QList<int>`.
    twin.id.reset();
    // Fetching moves the sheet to item selection and ticks everything: indices 0 and 1 for the
    // agents plus the one project makes 3.
    state.fetched({twin, twin}, {project(0, QStringLiteral("p"))});
    EXPECT_EQ(state.step, ImportStep::selectItems);
    EXPECT_EQ(state.selectedAgents.items(), (QList<int>{0, 1}));
    EXPECT_EQ(state.selectedCount(), 3);
    EXPECT_EQ(state.buttonLabel(), QStringLiteral("Import 3 items"));

    // Selection order is import order.
    state.selectedAgents.clear();
    state.selectedAgents.add(1);
    state.selectedAgents.add(0);
    // Adding 1 again neither duplicates it nor moves it, so the order stays {1, 0}.
    state.selectedAgents.add(1);
    EXPECT_EQ(state.selectedAgents.items(), (QList<int>{1, 0}));
    EXPECT_EQ(state.chosenAgents().size(), 2);

    state.step = ImportStep::error;
    // From the error step, `retry` returns to server choice, empties both fetched lists and the
    // selection, and keeps the server.
    state.retry();
    EXPECT_EQ(state.step, ImportStep::selectServer);
    EXPECT_TRUE(state.remoteAgents.isEmpty());
    EXPECT_TRUE(state.remoteProjects.isEmpty());
    EXPECT_EQ(state.selectedCount(), 0);
    EXPECT_EQ(state.server->name, QStringLiteral("srv"));
}
