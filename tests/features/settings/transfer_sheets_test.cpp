// The export and import sheets on a real database and credentials file in a
// temporary HOME, against the sshd's throwaway user.
#include "core/database/database.h"
#include "core/providers/app_context.h"
#include "core/repositories/agent_repository.h"
#include "core/repositories/project_repository.h"
#include "core/services/secure_storage_service.h"
#include "features/settings/export_sheet.h"
#include "features/settings/import_sheet.h"
#include "features/settings/transfer_views.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/themed.h"

#include "support/event_loop.h"
#include "support/future_wait.h"
#include "support/screen_host.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>

namespace {

// Blocks on a future, so fixture setup can use repository results inline.
template <typename T>
T wait(QFuture<T> future) {
    return awaitFuture(std::move(future));
}

class TransferSheets : public ::testing::Test {
protected:
    // The sshd fixture is started only as root; otherwise `sshd` stays null, tests that need it
    // skip, and `addAgent` falls back to placeholder host values. The umask is set before the
    // fixture is created, so files made afterwards are not group- or world-writable.
    static void SetUpTestSuite() {
        if (SshdFixture::runningAsRoot()) {
            ::umask(022);
            sshd = new SshdFixture();
        }
    }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    // Animations are turned off so sheets open and close without waiting on transitions. Each test
    // gets a fresh database and preferences file under the temporary home.
    void SetUp() override {
        animations::setEnabled(false);
        AppContextOptions options;
        options.databasePath = home.file(QStringLiteral("data/quorvane.db"));
        options.preferencesPath = home.file(QStringLiteral("prefs/preferences.json"));
        context = std::make_unique<AppContext>(options);
        window = std::make_unique<ScreenHost>();
        window->resize(800, 900);
        // Sheets are shown from this widget and land on the window's overlay host, which the tests
        // read through `overlays`.
        screen = new QWidget;
        window->setScreen(screen);
        overlays = window->overlays;
        ASSERT_TRUE(user::showWindow(window.get()));
        if (sshd) {
            // Removes the remote config directory left by earlier tests, so the remote file checks
            // see only what this test exported.
            QDir(sshd->user().home + QStringLiteral("/.quorvane")).removeRecursively();
        }
    }

    void TearDown() override {
        // The window and any widgets queued for deferred deletion are gone before the context they
        // were shown with is reset.
        window.reset();
        drainDeferredDeletes();
        context.reset();
    }

    // Inserts an agent that points at the sshd, or at placeholder values without one. Only a
    // server agent gets the client's private key stored, so it is the one agent the sheets can
    // reach the host through.
    qint64 addAgent(const QString &name, bool asServer) {
        Agent a;
        a.name = name;
        a.agentType = QStringLiteral("custom");
        a.host = sshd ? sshd->host() : QStringLiteral("127.0.0.1");
        a.port = sshd ? sshd->port() : 22;
        a.username = sshd ? sshd->user().name : QStringLiteral("me");
        a.createdAt = Timestamp::now();
        const qint64 id = wait(context->agentRepoProvider().insert(a));
        if (asServer) {
            await(SecureStorageService().saveSshPrivateKey(id, QString::fromUtf8(sshd->clientKey().privateKey)));
        }
        // Invalidating makes any watcher reload and see the new agent.
        context->agentListProvider().invalidate();
        return id;
    }
    qint64 addProject(const QString &name) {
        Project p;
        p.name = name;
        p.description = name + QStringLiteral(" description");
        p.createdAt = p.updatedAt = Timestamp::now();
        const qint64 id = wait(context->projectRepoProvider().insert(p));
        context->projectListProvider().invalidate();
        return id;
    }

    // Opens a sheet once both lists have loaded (as they have when the
    // settings screen has been open a moment).
    template <typename Sheet>
    Sheet *openSheet(void (*show)(QWidget *, AppContext &)) {
        // Both providers are watched until each has a value and is not loading. Only then is the
        // sheet shown, and the top overlay's content is cast to the sheet type; the result is null
        // when no overlay opened or the type differs.
        auto agents = context->agentListProvider().watch();
        auto projects = context->projectListProvider().watch();
        EXPECT_TRUE(runUntil([&] {
            return agents.state().hasValue() && !agents.state().isLoading() && projects.state().hasValue() &&
                   !projects.state().isLoading();
        }));
        show(screen, *context);
        OverlayEntry *entry = overlays->top();
        return entry ? qobject_cast<Sheet *>(entry->content()) : nullptr;
    }
    static QString stepText(QWidget *view) {
        // Reads the full text of the step view's message label, or an empty string when there is
        // none. It is used both in checks and in failure output.
        auto *label = view ? view->findChild<TextLabel *>(QStringLiteral("transferMessage")) : nullptr;
        return label ? label->fullText() : QString();
    }
    static void clickServer(TransferAgentSection *section, const QString &name) {
        // Clicks the first radio row whose title equals the name, and fails the test without
        // stopping it if there is none.
        for (RadioRow *row : section->rows()) {
            if (row->titleLabel()->fullText() == name) {
                user::click(row);
                return;
            }
        }
        ADD_FAILURE() << "no server row " << name.toStdString();
    }
    QString remote(const QString &relative) const {
        // Only meaningful when `sshd` is set; the path lies under the throwaway user's home.
        return sshd->user().home + QStringLiteral("/.quorvane/") + relative;
    }

    TempHome home;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<ScreenHost> window;
    QWidget *screen = nullptr; // the settings screen's place
    OverlayHost *overlays = nullptr;
    // Shared by every test in the suite and set up once in `SetUpTestSuite`.
    static inline SshdFixture *sshd = nullptr;
};

} // namespace

TEST_F(TransferSheets, WithoutAgentsThereIsNoServerToChoose) {
    addProject(QStringLiteral("web"));
    auto *exporter = openSheet<ConfigurationExportSheet>(showConfigurationExportSheet);
    ASSERT_TRUE(exporter);
    // Preselection ticks the only project once the list has loaded.
    ASSERT_TRUE(runUntil([&] { return exporter->state().selectedProjectIds.size() == 1; }));
    auto *noAgents = exporter->serverSection()->findChild<TextLabel *>(QStringLiteral("transferNoAgents"));
    ASSERT_TRUE(noAgents);
    EXPECT_TRUE(noAgents->isVisibleTo(exporter));
    // Without agents there is no server row to pick, so the label asks for a server and the button
    // stays disabled.
    EXPECT_EQ(exporter->exportButton()->text(), l10n().transferSelectServer());
    EXPECT_FALSE(exporter->exportButton()->isEnabled());
    // The agents' select-all tile is hidden when there are no agents.
    EXPECT_FALSE(exporter->agentsSelectAll()->isVisibleTo(exporter));
    OverlayEntry *entry = overlays->top();
    // The export sheet takes 0.75 of the height; the import sheet opens at 0.6 and grows to 0.75
    // once items are listed.
    EXPECT_NEAR(entry->sheetFraction(), 0.75, 0.001);
    // The select-all tile: a tap clears when all are chosen, selects all otherwise.
    user::click(exporter->projectsSelectAll()->row());
    EXPECT_EQ(exporter->state().selectedProjectIds.size(), 0);
    // With nothing ticked, the label asks for a selection rather than a server.
    EXPECT_EQ(exporter->exportButton()->text(), l10n().configSelectToExport());
    user::click(exporter->projectsSelectAll()->row());
    EXPECT_EQ(exporter->state().selectedProjectIds.size(), 1);
    user::key(entry, Qt::Key_Escape);
    // The sheet must be fully closed before the next one opens, since `openSheet` reads the top
    // overlay.
    ASSERT_TRUE(runUntil([&] { return overlays->count() == 0; }));

    auto *importer = openSheet<ConfigurationImportSheet>(showConfigurationImportSheet);
    ASSERT_TRUE(importer);
    EXPECT_NEAR(overlays->top()->sheetFraction(), 0.6, 0.001);
    // With no server to choose, fetch is disabled, and clicking it leaves the step unchanged.
    EXPECT_FALSE(importer->fetchButton()->isEnabled());
    user::click(importer->fetchButton());
    EXPECT_EQ(importer->state().step, ImportStep::selectServer);
}

TEST_F(TransferSheets, ExportThenImportThroughTheSheets) {
    if (!sshd) {
        GTEST_SKIP() << "needs root for the sshd's throwaway user";
    }
    // Only "Server" gets a key; "Worker" exists to be exported.
    addAgent(QStringLiteral("Server"), true);
    addAgent(QStringLiteral("Worker"), false);
    const qint64 web = addProject(QStringLiteral("web"));
    addProject(QStringLiteral("api"));

    auto *exporter = openSheet<ConfigurationExportSheet>(showConfigurationExportSheet);
    ASSERT_TRUE(exporter);
    // Two agents plus two projects are preselected, making 4; the label still asks for a server.
    ASSERT_TRUE(runUntil([&] { return exporter->state().selectedCount() == 4; }));
    EXPECT_EQ(exporter->exportButton()->text(), l10n().transferSelectServer());
    clickServer(exporter->serverSection(), QStringLiteral("Server"));
    EXPECT_EQ(exporter->exportButton()->text(), QStringLiteral("Export 4 items"));
    // Only the agents: projects.json is not touched.
    user::click(exporter->projectsSelectAll()->row());
    EXPECT_EQ(exporter->projectsSelectAll()->row()->checkState(), Qt::Unchecked);
    user::click(exporter->projectRow(web));
    EXPECT_EQ(exporter->projectsSelectAll()->row()->checkState(), Qt::PartiallyChecked);
    user::click(exporter->projectRow(web));
    user::click(exporter->exportButton());
    user::click(exporter->exportButton()); // a second click starts nothing
    // The step is read right after the double click, so only one export can be running.
    EXPECT_EQ(exporter->state().step, ExportStep::exporting);
    // The SSH round trip gets up to 60 seconds; on timeout the step message is printed.
    ASSERT_TRUE(runUntil([&] { return exporter->state().step == ExportStep::done; }, std::chrono::seconds(60)))
        << stepText(exporter->stepView()).toStdString();
    // The 2 items are the two agents.
    EXPECT_EQ(stepText(exporter->stepView()), QStringLiteral("Exported 2 items to Server."));
    EXPECT_TRUE(QFile::exists(remote(QStringLiteral("agents/Worker.json"))));
    // The projects file is written only when projects are exported, so its absence shows the
    // unticked projects were left out.
    EXPECT_FALSE(QFile::exists(remote(QStringLiteral("projects.json"))));
    user::click(exporter->stepView()->findChild<Button *>(QStringLiteral("actionDone")));
    ASSERT_TRUE(runUntil([&] { return overlays->count() == 0; }));

    // An export whose sheet closes at once still runs to its end.
    exporter = openSheet<ConfigurationExportSheet>(showConfigurationExportSheet);
    // All four items are chosen again, so this export writes the projects file, which the test
    // then waits for after closing the sheet.
    ASSERT_TRUE(runUntil([&] { return exporter->state().preselected(); }));
    clickServer(exporter->serverSection(), QStringLiteral("Server"));
    user::click(exporter->exportButton());
    user::key(overlays->top(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return QFile::exists(remote(QStringLiteral("projects.json"))); },
                         std::chrono::seconds(60)));

    // Import: a local "Worker" changed here is put back from the host; a
    // project insert refused by the database fails the import, and what was
    // stored before still shows.
    const QList<Agent> before = wait(context->agentRepoProvider().getAll());
    // Worker's tool is set locally, so the import can be seen to put back the exported record, in
    // which the tool is unset.
    Agent worker = *std::find_if(before.begin(), before.end(),
                                 [](const Agent &a) { return a.name == QStringLiteral("Worker"); });
    worker.tool = QStringLiteral("changed");
    wait(context->agentRepoProvider().update(worker));
    // Emptying projects and adding a trigger that aborts every project insert makes the import
    // fail partway.
    wait(context->database().run([](Database &db) {
        db.execute(QStringLiteral("DELETE FROM projects"));
        db.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON projects BEGIN SELECT RAISE(ABORT, "
                                  "'project inserts refused'); END"));
    }));
    // The watches are held and both lists invalidated, so the providers reload with no projects
    // while the sheet is open.
    auto agentsWatch = context->agentListProvider().watch();
    auto projectsWatch = context->projectListProvider().watch();
    context->agentListProvider().invalidate();
    context->projectListProvider().invalidate();

    auto *importer = openSheet<ConfigurationImportSheet>(showConfigurationImportSheet);
    ASSERT_TRUE(importer);
    // One server row per agent, both listed even though only one has a key.
    ASSERT_TRUE(runUntil([&] { return importer->serverSection()->rows().size() == 2; }));
    clickServer(importer->serverSection(), QStringLiteral("Server"));
    user::click(importer->fetchButton());
    ASSERT_TRUE(runUntil([&] { return importer->state().step != ImportStep::fetching; }, std::chrono::seconds(60)));
    ASSERT_EQ(importer->state().step, ImportStep::selectItems) << stepText(importer->stepView()).toStdString();
    EXPECT_NEAR(overlays->top()->sheetFraction(), 0.75, 0.001);
    // Two agents and two projects come from the host, although no projects are stored locally now.
    EXPECT_EQ(importer->agentRows().size(), 2);
    EXPECT_EQ(importer->projectRows().size(), 2);
    EXPECT_EQ(importer->importButton()->text(), QStringLiteral("Import 4 items"));
    user::click(importer->importButton());
    // The database's abort message is carried into the error step's text.
    ASSERT_TRUE(runUntil([&] { return importer->state().step == ImportStep::error; }, std::chrono::seconds(60)));
    EXPECT_TRUE(stepText(importer->stepView()).contains(QStringLiteral("project inserts refused")))
        << stepText(importer->stepView()).toStdString();
    // Waits for a loaded agent list in which Worker's tool is unset again, so the agent part of
    // the import was applied before the project inserts failed.
    ASSERT_TRUE(runUntil([&] {
        const auto state = context->agentListProvider().state();
        if (!state.hasValue() || state.isLoading()) {
            return false;
        }
        for (const Agent &a : state.value()) {
            if (a.name == QStringLiteral("Worker")) {
                return !a.tool.has_value();
            }
        }
        return false;
    }));
    // Still two agents: importing Worker did not add a third record.
    EXPECT_EQ(context->agentListProvider().state().value().size(), 2);

    // Try again: back to the server list, the server still chosen.
    user::click(importer->stepView()->findChild<Button *>(QStringLiteral("actionTryAgain")));
    // Try again goes back to server choice with the server still chosen, so fetch is enabled at
    // once.
    EXPECT_EQ(importer->state().step, ImportStep::selectServer);
    EXPECT_TRUE(importer->fetchButton()->isEnabled());
    // Dropping the trigger lets the second attempt store the projects.
    wait(context->database().run([](Database &db) { db.execute(QStringLiteral("DROP TRIGGER refuse")); }));
    user::click(importer->fetchButton());
    ASSERT_TRUE(runUntil([&] { return importer->state().step == ImportStep::selectItems; }, std::chrono::seconds(60)));
    user::click(importer->importButton());
    ASSERT_TRUE(runUntil([&] { return importer->state().step == ImportStep::done; }, std::chrono::seconds(60)))
        << stepText(importer->stepView()).toStdString();
    EXPECT_EQ(stepText(importer->stepView()), QStringLiteral("Imported 4 items successfully."));
    // The project list reloads with the two imported projects.
    ASSERT_TRUE(runUntil([&] {
        const auto state = context->projectListProvider().state();
        return state.hasValue() && !state.isLoading() && state.value().size() == 2;
    }));
}

// The two lists may load in either order: each is preselected once it has
// loaded, and a record that comes after that starts unselected.
TEST_F(TransferSheets, ExportPreselectsEachListOnceItHasLoaded) {
    const qint64 worker = addAgent(QStringLiteral("Worker"), false);
    const qint64 web = addProject(QStringLiteral("web"));
    // Renaming the table makes project reads fail until it is renamed back, and invalidating makes
    // the provider reload against the new name.
    auto renameProjects = [&](const char *from, const char *to) {
        wait(context->database().run([from, to](Database &db) {
            db.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QLatin1String(from), QLatin1String(to)));
        }));
        context->projectListProvider().invalidate();
    };
    // The projects cannot be read for now: the agents are there first.
    renameProjects("projects", "projects_away");
    auto agents = context->agentListProvider().watch();
    auto projects = context->projectListProvider().watch();
    // The agents have loaded and the projects are in error, so the sheet opens with only one list
    // ready.
    ASSERT_TRUE(runUntil([&] { return agents.state().hasValue() && projects.state().hasError(); }));
    showConfigurationExportSheet(screen, *context);
    ASSERT_TRUE(overlays->top());
    auto *exporter = qobject_cast<ConfigurationExportSheet *>(overlays->top()->content());
    ASSERT_TRUE(exporter);
    ASSERT_TRUE(runUntil([&] { return exporter->agentRow(worker) != nullptr; }));
    EXPECT_EQ(exporter->state().selectedAgentIds.items(), QList<qint64>{worker});
    EXPECT_TRUE(exporter->agentRow(worker)->isChecked());
    // A list in error has not loaded, so no project is preselected yet.
    EXPECT_TRUE(exporter->state().selectedProjectIds.isEmpty());

    renameProjects("projects_away", "projects");
    ASSERT_TRUE(runUntil([&] { return exporter->projectRow(web) != nullptr; }));
    // The projects load now, and web, the only project at that moment, is preselected, so the tile
    // is fully checked.
    EXPECT_EQ(exporter->state().selectedProjectIds.items(), QList<qint64>{web});
    EXPECT_TRUE(exporter->projectRow(web)->isChecked());
    EXPECT_EQ(exporter->projectsSelectAll()->row()->checkState(), Qt::Checked);

    const qint64 api = addProject(QStringLiteral("api"));
    ASSERT_TRUE(runUntil([&] { return exporter->projectRow(api) != nullptr; }));
    EXPECT_FALSE(exporter->projectRow(api)->isChecked());
    EXPECT_EQ(exporter->state().selectedProjectIds.items(), QList<qint64>{web});
    // api arrived after the projects were preselected, so it is unticked, and the tile turns
    // partial with one of two chosen.
    EXPECT_EQ(exporter->projectsSelectAll()->row()->checkState(), Qt::PartiallyChecked);
}

// Each sheet opens on its first row, also when its lists are still loading
// as it opens (nothing else watched them before): the row takes the keys
// once it is there, with its ring when the sheet was opened by keyboard.
TEST_F(TransferSheets, SheetsOpenOnTheirFirstRowOnceItShows) {
    addAgent(QStringLiteral("Box"), false);
    addProject(QStringLiteral("Web"));
    // This button takes focus and the Tab press is a keyboard move, so the sheet is opened after
    // keyboard use and its first row should show a ring.
    auto *opener = new Button(QStringLiteral("Open"), ButtonVariant::filled, std::nullopt, screen);
    opener->show();
    struct Case {
        const char *name;
        void (*show)(QWidget *, AppContext &);
        const char *firstRow;
    };
    const Case cases[] = {
        {"export", showConfigurationExportSheet, "transferSelectAll"},
        {"import", showConfigurationImportSheet, "transferServerRow"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes the previous case's closed sheet. Invalidating both lists means they are still
        // loading when the sheet opens, since nothing else watches them.
        drainDeferredDeletes();
        context->agentListProvider().invalidate();
        context->projectListProvider().invalidate();
        opener->setFocus(Qt::OtherFocusReason);
        user::key(window.get(), Qt::Key_Tab); // the keys have been used
        c.show(screen, *context);
        ASSERT_EQ(overlays->count(), 1);
        OverlayEntry *entry = overlays->top();
        // Polls until focus is inside this sheet on the expected first row; on timeout the current
        // focus owner's name is printed.
        ASSERT_TRUE(runUntil([&] {
            QWidget *focus = QApplication::focusWidget();
            return focus && entry->isAncestorOf(focus) && focus->objectName() == QLatin1String(c.firstRow);
        })) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        QWidget *row = QApplication::focusWidget();
        // The row is the first control of the sheet, top to bottom.
        for (QWidget *w : entry->content()->findChildren<QWidget *>()) {
            // Every other visible, enabled, tab-focusable widget must sit at or below the row in
            // the sheet's coordinates.
            if (w != row && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                EXPECT_GE(w->mapTo(entry, QPoint(0, 0)).y(), row->mapTo(entry, QPoint(0, 0)).y())
                    << w->objectName().toStdString();
            }
        }
        // The ring shows because keys were used before the sheet opened.
        EXPECT_TRUE(showsFocusRing(row));
        user::key(window.get(), Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return overlays->count() == 0; }));
    }
}
