/*
 * Tests the first-start offers that runFirstStartOffers makes over an empty current-work view. It
 * lists backup files in a restore dialog, opens the first-run wizard after that, and sets a
 * persisted first-run mark in some cases. FirstStartTest drives runFirstStartOffers directly, with
 * a bare page and its empty-view child inside a ScreenHost, and checks overlays, stored agents and
 * the mark. FirstStartInTheWindowTest runs the whole app against an SSH host fixture and imports
 * an agent through the wizard. FirstStartModalTest checks, for several window sizes, that the
 * dialog blocks everything beside it and keeps keyboard focus. Each step waits on runUntil because
 * the offers run as a coroutine on the event loop.
 */
#include "app/quorvane_app.h"
#include "core/providers/app_context.h"
#include "features/current_work/current_work_screen.h"
#include "features/onboarding/first_run_wizard.h"
#include "features/onboarding/first_run_wizard_model.h"
#include "features/onboarding/first_start_offers.h"
#include "features/onboarding/restore_dialog.h"
#include "features/projects/new_project_dialog.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/navigation.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/project_sidebar.h"
#include "shared/widgets/project_sidebar_layout.h"
#include "shared/widgets/scaffold_with_nav.h"
#include "shared/widgets/text_field.h"

#include "exported_host.h"

#include "support/app_context_home.h"
#include "support/app_window.h"
#include "support/event_loop.h"
#include "support/focus_probe.h"
#include "support/screen_host.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace {

// A backup file with `agentCount` agents and `projectCount` projects.
QString writeBackupIn(const TempHome &home, const QString &name, const QString &createdAt, int agentCount, int projectCount) {
    // Backups are read from the .velmast folder under the temp home's documents. mkpath creates it
    // with any parents and does nothing if it already exists.
    const QString directory = home.documents() + QStringLiteral("/.velmast");
    QDir().mkpath(directory);
    QString agentsJson;
    for (int i = 0; i < agentCount; ++i) {
        // Every agent after the first gets a leading comma, so the pieces join into a valid JSON
        // array; agentCount 2 yields {…"a0"…},{…"a1"…}. %2 appears twice and both take the index,
        // so names and hosts differ.
        agentsJson += QStringLiteral(R"(%1{"name": "a%2", "agent_type": "claude", "host": "h%2", "port": 22, "username": "u", "created_at": "2025-01-01T10:00:00.000", "updated_at": "2025-01-01T10:00:00.000"})")
                          .arg(i ? QStringLiteral(",") : QString())
                          .arg(i);
    }
    QString projectsJson;
    for (int i = 0; i < projectCount; ++i) {
        // Built the same way as the agents, with the comma before every project but the first.
        projectsJson += QStringLiteral(R"(%1{"name": "p%2", "created_at": "2025-01-01T10:00:00.000", "updated_at": "2025-01-01T10:00:00.000"})")
                            .arg(i ? QStringLiteral(",") : QString())
                            .arg(i);
    }
    const QString path = directory + QLatin1Char('/') + name;
    QFile file(path);
    // EXPECT rather than ASSERT, so the helper still returns the path when the open fails.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The top-level created_at becomes the row title: "2025-03-08T10:00:00" is shown as
    // "2025-03-08 10:00".
    file.write(QStringLiteral(R"({"created_at": "%1", "agents": [%2], "projects": [%3]})")
                   .arg(createdAt, agentsJson, projectsJson)
                   .toUtf8());
    // The full path is returned so a test can delete the file after it has been listed.
    return path;
}

// Gives each test an isolated home, a context built from it, and a shown page whose child
// emptyView is handed to runFirstStartOffers.
class FirstStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Turns off animations so the runUntil conditions do not depend on transition timing.
        animations::setEnabled(false);
        // The options point into the temp home, so preferences and backups never leak between
        // tests.
        options = contextOptionsIn(home);
        context = std::make_unique<AppContext>(options);
        host = std::make_unique<ScreenHost>();
        page = new QWidget();
        // The empty view is a child of page, so deleting page also deletes it.
        // LeavingThePageClosesTheOffers relies on this.
        emptyView = new QWidget(page);
        host->setScreen(page);
        ASSERT_TRUE(user::showWindow(host.get()));
        // The lists are watched, as the current-work list watches them.
        agents = context->agentListProvider().watch();
        projects = context->projectListProvider().watch();
    }

    QString writeBackup(const QString &name, const QString &createdAt, int agentCount, int projectCount) {
        return writeBackupIn(home, name, createdAt, agentCount, projectCount);
    }

    // Reads the mark from the preferences file, so the check sees what was persisted rather than
    // in-memory state.
    bool firstRunComplete() const { return firstRunMarked(options.preferencesPath); }

    // Counts agents in the repository, not in the watched list, so it reflects what was actually
    // stored.
    int storedAgents() { return int(context->agentRepoProvider().getAll().result().size()); }

    template <typename T>
    T *onTop() {
        // Returns nullptr when no overlay is open, so runUntil can poll for a dialog to appear.
        return host->overlays->count() ? host->overlays->top()->findChild<T *>() : nullptr;
    }

    // Each call starts a new run of the offers; the tests keep the returned task in a local for
    // the test's length.
    QCoro::Task<void> start() { return runFirstStartOffers(emptyView, page, *context, &host->router); }

    TempHome home;
    AppContextOptions options;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<ScreenHost> host;
    QWidget *page = nullptr;
    QWidget *emptyView = nullptr;
    Watch<QList<Agent>> agents;
    Watch<QList<Project>> projects;
};

TEST_F(FirstStartTest, BackupsFirstThenTheWizardThenTheMark) {
    writeBackup(QStringLiteral("one.json"), QStringLiteral("2025-03-07T09:05:00"), 1, 3);
    writeBackup(QStringLiteral("two.json"), QStringLiteral("2025-03-08T10:00:00"), 2, 1);
    auto offers = start();
    ASSERT_TRUE(runUntil([&] { return onTop<RestoreDialog>() != nullptr; }));
    RestoreDialog *dialog = onTop<RestoreDialog>();
    ASSERT_EQ(dialog->rows().size(), 2);
    // Newest first; a singular agent and plural projects.
    EXPECT_EQ(dialog->rows()[0]->titleLabel()->text(), QStringLiteral("2025-03-08 10:00"));
    // The second row is one.json, the older backup, holding 1 agent and 3 projects.
    EXPECT_EQ(dialog->rows()[1]->subtitleLabel()->text(), l10n().restoreBackupContents(1, 3));
    // The trailing space in "1 agent " checks the singular form, which would fail against "1
    // agents".
    EXPECT_TRUE(l10n().restoreBackupContents(1, 3).contains(QStringLiteral("1 agent ")));
    // A second start while this one runs offers nothing more.
    auto second = start();
    // Still one overlay: the start that overlaps a running one pushes no dialog.
    EXPECT_EQ(host->overlays->count(), 1);

    // (4, 4) of the overlay lies on its scrim, outside the dialog, so the click dismisses the
    // restore dialog and the wizard comes next.
    user::click(host->overlays->top(), QPoint(4, 4)); // beside the dialog
    ASSERT_TRUE(runUntil([&] { return onTop<FirstRunWizard>() != nullptr; }));
    EXPECT_EQ(host->overlays->count(), 1);
    // The mark stays unset while the wizard is still open.
    EXPECT_FALSE(firstRunComplete());
    // Adding manually leaves the wizard without creating any agent.
    user::click(onTop<FirstRunWizard>()->findChild<Button *>(QStringLiteral("wizardAddManually")));
    ASSERT_TRUE(runUntil([&] { return firstRunComplete(); }));
    EXPECT_EQ(host->overlays->count(), 0);
    EXPECT_FALSE(firstStartOffersRunning());
    // No backup was restored, so the repository is still empty.
    EXPECT_EQ(storedAgents(), 0);

    // The next showing without agents offers the backups again, not the wizard.
    auto again = start();
    ASSERT_TRUE(runUntil([&] { return onTop<RestoreDialog>() != nullptr; }));
    user::click(host->overlays->top(), QPoint(4, 4)); // beside the dialog
    ASSERT_TRUE(runUntil([&] { return !firstStartOffersRunning(); }));
    EXPECT_EQ(host->overlays->count(), 0);
}

TEST_F(FirstStartTest, ARestoreThatRestoresOffersNoWizard) {
    writeBackup(QStringLiteral("one.json"), QStringLiteral("2025-03-07T09:05:00"), 2, 1);
    auto offers = start();
    ASSERT_TRUE(runUntil([&] { return onTop<RestoreDialog>() != nullptr; }));
    RestoreDialog *dialog = onTop<RestoreDialog>();
    // Clicking a row starts restoring that backup.
    user::click(dialog->rows().first());
    // While it restores, the dialog cannot be dismissed.
    EXPECT_TRUE(dialog->isRestoring());
    // The overlay switches to non-dismissible for the length of the restore.
    EXPECT_FALSE(host->overlays->top()->options().dismissible);
    ASSERT_TRUE(runUntil([&] { return !firstStartOffersRunning(); }));
    EXPECT_EQ(host->overlays->count(), 0);
    EXPECT_EQ(storedAgents(), 2);
    // A successful restore leaves the mark unset.
    EXPECT_FALSE(firstRunComplete());
    // The watched list picks up the two restored agents on its own.
    ASSERT_TRUE(runUntil([&] { return agents.state().hasValue() && agents.state().value().size() == 2; }));
}

TEST_F(FirstStartTest, AFailedRestoreBringsTheListBackWithANotice) {
    const QString broken = writeBackup(QStringLiteral("one.json"), QStringLiteral("2025-03-07T09:05:00"), 1, 0);
    writeBackup(QStringLiteral("two.json"), QStringLiteral("2025-03-06T09:05:00"), 1, 0);
    auto offers = start();
    ASSERT_TRUE(runUntil([&] { return onTop<RestoreDialog>() != nullptr; }));
    RestoreDialog *dialog = onTop<RestoreDialog>();
    // The newest file goes after it was listed: restoring it fails.
    ASSERT_TRUE(QFile::remove(broken));
    user::click(dialog->rows().first());
    ASSERT_TRUE(runUntil([&] { return !dialog->isRestoring(); }));
    // Only the first ten characters of the failure message are compared, because the real notice
    // carries error details after them.
    EXPECT_TRUE(host->notices->currentText().startsWith(l10n().restoreFailed(QString()).left(10)));
    // Once the restore fails, the overlay can be dismissed again.
    EXPECT_TRUE(host->overlays->top()->options().dismissible);
    // Another backup then works as before.
    user::click(dialog->rows()[1]);
    ASSERT_TRUE(runUntil([&] { return !firstStartOffersRunning(); }));
    EXPECT_EQ(storedAgents(), 1);
}

TEST_F(FirstStartTest, NoBackupsOpensTheWizardAtOnceAndAMarkedStartOpensNothing) {
    auto offers = start();
    ASSERT_TRUE(runUntil([&] { return onTop<FirstRunWizard>() != nullptr; }));
    user::click(onTop<FirstRunWizard>()->findChild<Button *>(QStringLiteral("wizardAddManually")));
    ASSERT_TRUE(runUntil([&] { return !firstStartOffersRunning(); }));
    EXPECT_TRUE(firstRunComplete());

    // With the mark set, no agents and no backups, a new start ends without opening anything.
    auto again = start();
    ASSERT_TRUE(runUntil([&] { return !firstStartOffersRunning(); }));
    EXPECT_EQ(host->overlays->count(), 0);
}

TEST_F(FirstStartTest, AnEmptyViewThatGoesStopsTheOffersAndLeavesTheMarkUnset) {
    auto offers = start();
    ASSERT_TRUE(runUntil([&] { return onTop<FirstRunWizard>() != nullptr; }));
    // The list replaces the empty view while the wizard is open.
    delete emptyView;
    emptyView = nullptr;
    // Deleting the view leaves the wizard open.
    EXPECT_EQ(host->overlays->count(), 1);
    user::click(onTop<FirstRunWizard>()->findChild<Button *>(QStringLiteral("wizardAddManually")));
    ASSERT_TRUE(runUntil([&] { return !firstStartOffersRunning(); }));
    // The wizard finished over an empty view that had gone, so the mark stays unset.
    EXPECT_FALSE(firstRunComplete());
}

TEST_F(FirstStartTest, LeavingThePageClosesTheOffers) {
    writeBackup(QStringLiteral("one.json"), QStringLiteral("2025-03-07T09:05:00"), 1, 0);
    auto offers = start();
    ASSERT_TRUE(runUntil([&] { return onTop<RestoreDialog>() != nullptr; }));
    // Deleting page also deletes its child emptyView, so both pointers are cleared.
    delete page;
    page = nullptr;
    emptyView = nullptr;
    ASSERT_TRUE(runUntil([&] { return !firstStartOffersRunning(); }));
    // The open restore dialog is closed once the page is gone.
    EXPECT_EQ(host->overlays->count(), 0);
    EXPECT_FALSE(firstRunComplete());
}

// The whole window on a first start, against a real host that holds an
// exported agent: the user imports it through the wizard and presses Done.
class FirstStartInTheWindowTest : public ExportedHostTest {
protected:
    void SetUp() override {
        ExportedHostTest::SetUp();
        // When the base fixture skips or fails its setup, no app is built and the test body is
        // skipped or fails.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        app = std::make_unique<QuorvaneApp>(*context, testAppOptions());
        app->resize(1280, 720);
        ASSERT_TRUE(user::showWindow(app.get()));
    }

    // The app is destroyed first, then its deferred deletes run, and only then the context,
    // because the app was built on *context.
    void TearDown() override {
        app.reset();
        drainDeferredDeletes();
        context.reset();
    }

    FirstRunWizard *wizard() const {
        return app->windowOverlays()->count() ? app->windowOverlays()->top()->findChild<FirstRunWizard *>() : nullptr;
    }

    CurrentWorkScreen *list() const { return app->findChild<CurrentWorkScreen *>(); }

    // Clicks into a field and types its text.
    void fill(TextField *field, const QString &text) {
        user::click(field->lineEdit());
        // Selecting all makes the typed text replace whatever the field already held.
        field->lineEdit()->selectAll();
        user::type(app.get(), text);
    }

    std::unique_ptr<QuorvaneApp> app;
};

TEST_F(FirstStartInTheWindowTest, AgentsImportedByTheWizardLeaveTheMarkUnset) {
    // Puts an exported agent file on the fixture host, pointing back at that host, together with a
    // projects list.
    writeRemote(QStringLiteral(".quorvane/agents/imported.json"), agentFile(sshd->host(), sshd->port()));
    writeRemote(QStringLiteral(".quorvane/projects.json"), R"({"exported_at": null, "projects": [{"name": "web"}]})");

    // No agent and no backup: the empty list opens the wizard.
    ASSERT_TRUE(runUntil([&] { return wizard() != nullptr; }, std::chrono::seconds(10)));
    ASSERT_TRUE(list() && list()->emptyView());
    FirstRunWizard *w = wizard();
    user::click(w->findChild<Button *>(QStringLiteral("wizardRetrieveConfigs")));
    ASSERT_EQ(w->step(), wizard_model::Step::connect);
    fill(w->hostField(), sshd->host());
    fill(w->portField(), QString::number(sshd->port()));
    fill(w->usernameField(), sshd->user().name);
    fill(w->passwordField(), sshd->user().password);
    user::click(w->connectButton());
    // Waits for either the pick step or a connect error, so the assertion below can print the
    // error.
    ASSERT_TRUE(runUntil([&] { return w->step() == wizard_model::Step::pick || !w->connectError()->text().isEmpty(); },
                         std::chrono::seconds(30)));
    ASSERT_EQ(w->step(), wizard_model::Step::pick) << w->connectError()->text().toStdString();
    user::click(w->importAgentsButton());
    // Importing agents moves the wizard on to project picking.
    ASSERT_TRUE(runUntil([&] { return w->step() == wizard_model::Step::pickProjects; }, std::chrono::seconds(30)));

    // The imported agent replaced the empty view by the list, under the wizard.
    ASSERT_TRUE(runUntil([&] { return list()->listView() != nullptr; }));
    EXPECT_EQ(list()->emptyView(), nullptr);
    // Skipping the project pick takes the wizard to its done step.
    user::click(w->skipButton());
    ASSERT_TRUE(runUntil([&] { return w->step() == wizard_model::Step::done && w->doneButton()->isVisible(); },
                         std::chrono::seconds(30)));
    user::click(w->doneButton());
    ASSERT_TRUE(runUntil([&] { return app->windowOverlays()->count() == 0; }));
    ASSERT_TRUE(runUntil([] { return !firstStartOffersRunning(); }));
    // Runs the event loop for 200 ms with a condition that is never true, so any late write of the
    // mark lands before the check.
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(firstRunComplete()) << "the wizard was offered over an empty view that had gone";
    // The imported agent stays stored even though the mark is unset.
    EXPECT_EQ(context->agentRepoProvider().getAll().result().size(), 1);
}

// A first start in the whole window: the dialog that comes up (the restore
// dialog when there is a backup, else the wizard) is modal for the whole
// window, whatever frames the pages, and keeps the keys.
struct ModalCase {
    // Also becomes the test-name suffix through the name generator in INSTANTIATE_TEST_SUITE_P.
    const char *name;
    QSize window;
    // When true, a backup is written before the app starts, so the restore dialog comes up ahead
    // of the wizard.
    bool backup;
};

class FirstStartModalTest : public ::testing::TestWithParam<ModalCase> {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        options = contextOptionsIn(home);
        context = std::make_unique<AppContext>(options);
        // The backup must exist before the app is built, because the app's first start looks for
        // it.
        if (GetParam().backup) {
            writeBackupIn(home, QStringLiteral("one.json"), QStringLiteral("2025-03-07T09:05:00"), 1, 0);
        }
        app = std::make_unique<QuorvaneApp>(*context, testAppOptions());
        app->resize(GetParam().window);
        ASSERT_TRUE(user::showWindow(app.get()));
    }

    void TearDown() override {
        app.reset();
        drainDeferredDeletes();
        context.reset();
    }

    // The first-start dialog on screen, wherever it is.
    QWidget *dialog() const {
        // The restore dialog is checked first because it comes before the wizard; only a visible
        // dialog counts.
        if (auto *restore = app->findChild<RestoreDialog *>(); restore && restore->isVisible()) {
            return restore;
        }
        auto *wizard = app->findChild<FirstRunWizard *>();
        return wizard && wizard->isVisible() ? wizard : nullptr;
    }

    // What the user can click beside the page: the sidebar's "New project"
    // and its projects row, or the rail's or the bottom bar's projects tab.
    QList<QPair<QWidget *, QPoint>> besideThePage() const {
        // The sidebar layout is detected by its sidebar widget; otherwise the scaffold's rail or
        // bottom bar supplies the projects tab.
        if (auto *sidebar = qobject_cast<ProjectSidebar *>(app->sidebarLayout()->sidebar())) {
            return {{sidebar->findChild<QWidget *>(QStringLiteral("newProject")), QPoint(-1, -1)},
                    {sidebar->navRow(2), QPoint(-1, -1)}};
        }
        auto *frame = app->findChild<ScaffoldWithNav *>();
        NavigationDestinations *strip = nullptr;
        if (frame && frame->frame() == NavFrame::rail) {
            strip = frame->rail();
        } else if (frame && frame->frame() == NavFrame::bottomBar) {
            strip = frame->bar();
        }
        if (!strip) {
            // An empty list makes clickBeside fail its ASSERT_FALSE.
            return {};
        }
        // Destination 2 is the projects tab, clicked at the centre of its rectangle.
        return {{strip, strip->destinationRect(2).center()}};
    }

    TempHome home;
    AppContextOptions options;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QuorvaneApp> app;
};

TEST_P(FirstStartModalTest, NothingBesideTheDialogOpensBeneathItAndItKeepsTheKeys) {
    ASSERT_TRUE(runUntil([&] { return dialog() != nullptr; }, std::chrono::seconds(10)));
    QWidget *shown = dialog();
    // The restore dialog appears exactly when the case has a backup.
    EXPECT_EQ(qobject_cast<RestoreDialog *>(shown) != nullptr, GetParam().backup);
    // A click beside the dialog lands on its scrim: it opens nothing and goes
    // nowhere (a dismissible restore dialog closes, and the wizard follows).
    const auto clickBeside = [&] {
        const QList<QPair<QWidget *, QPoint>> targets = besideThePage();
        ASSERT_FALSE(targets.isEmpty());
        for (const auto &[target, at] : targets) {
            ASSERT_NE(target, nullptr);
            ASSERT_TRUE(target->isVisible());
            user::click(target, at);
            // Deferred deletes are drained so widgets closed by the click are gone before the
            // checks.
            drainDeferredDeletes();
            EXPECT_EQ(app->findChild<NewProjectSheet *>(), nullptr) << target->objectName().toStdString();
            // The router stays at "/": the click did not navigate.
            EXPECT_EQ(app->router().location(), QStringLiteral("/")) << target->objectName().toStdString();
            // app->overlays() stays empty, so the click opened nothing there.
            EXPECT_EQ(app->overlays()->count(), 0);
            ASSERT_TRUE(runUntil([&] { return dialog() != nullptr; }));
            // With a backup, the click can close the dismissible restore dialog and bring in the
            // wizard, so the dialog is compared with the first one only in the no-backup case.
            if (!GetParam().backup) {
                EXPECT_EQ(dialog(), shown);
            }
            // Focus must sit inside the overlay entry of whichever dialog is now showing.
            EXPECT_TRUE(focus::isOrInside(focus::current(), OverlayEntry::of(dialog())))
                << focus::describe({focus::current()});
        }
    };
    clickBeside();
    // The restore dialog may still be up here; if so, Escape closes it and the wizard follows.
    if (qobject_cast<RestoreDialog *>(dialog())) {
        // Escape dismisses the restore dialog; the wizard follows it.
        user::key(app.get(), Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return qobject_cast<FirstRunWizard *>(dialog()) != nullptr; }));
    }
    auto *wizard = qobject_cast<FirstRunWizard *>(dialog());
    ASSERT_NE(wizard, nullptr);
    // The wizard is modal for the whole window too.
    clickBeside();
    EXPECT_EQ(dialog(), wizard);

    // Keys work in it: Tab reaches its first button, Enter opens the connect
    // step, Escape leaves it open.
    auto *retrieve = wizard->findChild<Button *>(QStringLiteral("wizardRetrieveConfigs"));
    // At most six Tabs, so a focus chain that never reaches the button fails at the assertion
    // below instead of looping.
    for (int i = 0; i < 6 && focus::current() != retrieve; ++i) {
        user::key(app.get(), Qt::Key_Tab);
    }
    ASSERT_EQ(focus::current(), retrieve) << focus::describe({focus::current()});
    // Return activates the focused button, which opens the connect step and moves focus into the
    // host field.
    user::key(app.get(), Qt::Key_Return);
    ASSERT_EQ(wizard->step(), wizard_model::Step::connect);
    EXPECT_TRUE(focus::isOrInside(focus::current(), wizard->hostField())) << focus::describe({focus::current()});
    // Escape at the connect step neither closes the wizard nor changes its step.
    user::key(app.get(), Qt::Key_Escape);
    drainDeferredDeletes();
    EXPECT_EQ(dialog(), wizard);
    EXPECT_EQ(wizard->step(), wizard_model::Step::connect);
}

// The window sizes pick the layout each case is named for: 1280×720 sidebar, 1000×560 rail,
// 700×800 bottom bar. The lambda turns each case's name into its test-name suffix.
INSTANTIATE_TEST_SUITE_P(Layouts, FirstStartModalTest,
                         ::testing::Values(ModalCase{"sidebar", {1280, 720}, false},
                                           ModalCase{"sidebarAfterRestore", {1280, 720}, true},
                                           ModalCase{"rail", {1000, 560}, false},
                                           ModalCase{"bottomBar", {700, 800}, true}),
                         [](const ::testing::TestParamInfo<ModalCase> &info) { return std::string(info.param.name); });

} // namespace
