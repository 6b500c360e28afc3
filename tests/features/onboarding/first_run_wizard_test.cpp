/*
 * Tests the first-run wizard at two levels. Its pure model functions (listing parse, form reading
 * and checking, password matching, the done step's view) are called directly. The FirstRunWizard
 * widget is driven by simulated clicks and keys against the sshd fixture, whose throwaway user
 * holds exported agent and project files. WizardTest builds on ExportedHostTest: SetUp shows a
 * ScreenHost window, open() puts the wizard in an overlay that cannot be dismissed, fillConnect()
 * moves from the first step into the connect form, and each test then waits with runUntil for the
 * step or an error label to change before it checks stored agents, projects and secrets.
 * WizardCard checks the card's layout across languages and window sizes, and WizardKeyboard walks
 * the steps by keyboard with no host at all.
 */
#include "core/providers/app_context.h"
#include "core/models/text_rules.h"
#include "core/services/secure_storage_service.h"
#include "features/onboarding/first_run_wizard.h"
#include "features/onboarding/first_run_wizard_model.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/text_field.h"
#include "shared/widgets/themed.h"

#include "exported_host.h"

#include "support/app_context_home.h"
#include "support/event_loop.h"
#include "support/focus_probe.h"
#include "support/process_resources.h"
#include "support/screen_host.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"
#include "support/temp_home.h"
#include "support/ui_events.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace wizard_model;

namespace {

// Traced: "a.json" gives "a", the empty line gives nothing, "  b c.json" gives "  b c" and "d
// .json" gives "d ". The bare ".json" gives nothing, so an empty stem is dropped, and "e.json.bak"
// is dropped because ".json" must end the line.
TEST(WizardModel, ListingKeepsOnlyTheNamesOfJsonFiles) {
    // A name is kept as listed, blanks and all; a line that ends in a blank
    // is not a ".json" file.
    EXPECT_EQ(agentNamesFromListing("a.json\n\n  b c.json\nd .json\nnotes.txt\n.json\ne.json.bak\nf.json  \n"),
              (QStringList{QStringLiteral("a"), QStringLiteral("  b c"), QStringLiteral("d ")}));
    // An empty listing yields an empty list, not one empty name.
    EXPECT_TRUE(agentNamesFromListing("").isEmpty());
}

// Each row holds raw field text, the port expected after reading and the error tag expected from
// connectFormError.
TEST(WizardModel, TheFormIsReadAndCheckedInOrder) {
    const struct {
        const char *host, *port, *user, *key, *password;
        bool useKey;
        int expectedPort;
        const char *error; // "host", "key", "password" or none
    } cases[] = {
        {" h ", " 2222 ", " u ", "", "pw", false, 2222, nullptr},
        {"h", "ssh", "u", "", "pw", false, 22, nullptr},
        {"h", "", "u", "", "pw", false, 22, nullptr},
        {"h", "70000", "u", "", "pw", false, 22, nullptr},
        {"", "22", "u", "", "pw", false, 22, "host"},
        {"h", "22", "  ", "k", "", true, 22, "host"},
        {"h", "22", "u", "  ", "pw", true, 22, "key"},
        {"h", "22", "u", "k", "", false, 22, "password"},
    };
    for (const auto &c : cases) {
        // The port goes in as text; readConnectForm parses it, and the checks run on the returned
        // form.
        const ConnectForm form = readConnectForm(QString::fromUtf8(c.host), QString::fromUtf8(c.port), QString::fromUtf8(c.user),
                                                 QString::fromUtf8(c.key), QString::fromUtf8(c.password), c.useKey);
        EXPECT_EQ(form.port, c.expectedPort) << c.port;
        const auto error = connectFormError(form);
        // A null tag means no error is expected; otherwise the tag picks the localized message
        // that connectFormError must return exactly.
        const std::optional<QString> expected =
            !c.error ? std::nullopt
            : QByteArray(c.error) == "host" ? std::optional(l10n().wizardHostRequired())
            : QByteArray(c.error) == "key"  ? std::optional(l10n().wizardKeyRequired())
                                            : std::optional(l10n().wizardPasswordRequired());
        EXPECT_EQ(error, expected) << c.host << "|" << c.user;
    }
    // The password is kept as typed, blanks included.
    EXPECT_EQ(readConnectForm("h", "22", "u", "", " pw ", false).password, QStringLiteral(" pw "));
}

// The host is matched without regard to case or surrounding blanks ("Box.example" fits "
// BOX.example "), while the port must be equal: 2222 against the form's 22 does not fit.
TEST(WizardModel, APasswordGoesOnlyToAgentsOfTheSameHostAndPort) {
    const ConnectForm form = readConnectForm("Box.example", "22", "u", "", "pw", false);
    Agent agent;
    agent.port = 22;
    const struct {
        const char *host;
        int port;
        bool fits;
    } cases[] = {{"box.example", 22, true}, {" BOX.example ", 22, true}, {"box.example", 2222, false}, {"other", 22, false}};
    for (const auto &c : cases) {
        agent.host = QString::fromUtf8(c.host);
        agent.port = c.port;
        EXPECT_EQ(passwordFitsAgent(form, agent), c.fits) << c.host;
    }
}

// In these cases a missing first value means loading, the projects are offered only with a first
// value of 1 and no sidebar, and a second value of 0 leaves the view not ready.
TEST(WizardModel, TheDoneStepOffersTheProjectsOnlyWhenReadyAndNoSidebarShows) {
    EXPECT_EQ(doneView(std::nullopt, 1, false).action, DoneAction::loading);
    EXPECT_EQ(doneView(1, 1, false).action, DoneAction::goToProjects);
    EXPECT_EQ(doneView(1, 1, true).action, DoneAction::done);
    EXPECT_EQ(doneView(0, 1, false).action, DoneAction::done);
    EXPECT_FALSE(doneView(1, 0, false).ready);
}

// The wizard against a real host: the fixture's throwaway user holds the
// exported configuration in its home.
class WizardTest : public ExportedHostTest {
protected:
    void SetUp() override {
        ExportedHostTest::SetUp();
        // The base SetUp skips when not root and may fail, so no window is built in either case.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        host = std::make_unique<ScreenHost>();
        ASSERT_TRUE(user::showWindow(host.get()));
    }

    // The wizard is created with new and handed to the overlay host; the fixture keeps only a raw
    // pointer. The overlay is not dismissible, which the keyboard test relies on when Escape must
    // leave it open.
    void open(WizardLimits limits = {}) {
        wizard = new FirstRunWizard(*context, &host->router, limits);
        OverlayOptions overlay;
        overlay.dismissible = false;
        host->overlays->open(wizard, overlay);
    }

    // Starts from the wizard's first step, so it must be called right after open(). It ends with
    // every connect field filled but does not press Connect.
    void fillConnect(quint16 port, bool useKey) {
        user::click(wizard->findChild<Button *>(QStringLiteral("wizardRetrieveConfigs")));
        ASSERT_EQ(wizard->step(), Step::connect);
        fill(wizard->hostField(), sshd->host());
        fill(wizard->portField(), QString::number(port));
        fill(wizard->usernameField(), sshd->user().name);
        if (useKey) {
            // Segment 1 of the auth choice is key mode, as the key field used next shows.
            user::click(wizard->authChoice(), wizard->authChoice()->segmentRect(1).center());
            // The key is pasted through the clipboard rather than typed.
            paste(wizard->keyField(), QString::fromUtf8(sshd->clientKey().privateKey));
        } else {
            fill(wizard->passwordField(), sshd->user().password);
        }
    }

    // Clicks into a field, selects what it holds and types `text` over it.
    void fill(TextField *field, const QString &text) {
        user::click(field->editor());
        // Ctrl+A selects what the field holds so the typed text replaces it; later tests rely on
        // this when they overwrite an already-filled port field.
        user::key(host.get(), Qt::Key_A, Qt::ControlModifier);
        user::type(host.get(), text);
    }

    // Clicks into a field and pastes `text` over what it holds.
    void paste(TextField *field, const QString &text) {
        // The clipboard must hold the text before Ctrl+V is pressed.
        QGuiApplication::clipboard()->setText(text);
        user::click(field->editor());
        user::key(host.get(), Qt::Key_A, Qt::ControlModifier);
        user::key(host.get(), Qt::Key_V, Qt::ControlModifier);
    }

    // Both helpers block on the repository's future with result(), so they read what is stored at
    // that moment.
    QList<Agent> storedAgents() { return context->agentRepoProvider().getAll().result(); }
    QList<Project> storedProjects() { return context->projectRepoProvider().getAll().result(); }

    std::unique_ptr<ScreenHost> host;
    FirstRunWizard *wizard = nullptr;
};

// Two agent files for different hosts, one non-JSON file and a projects file with two entries. A
// password typed for the fixture's host must reach only the agent with that host and port.
TEST_F(WizardTest, ImportsAgentsAndProjectsWithAPasswordCopiedOnlyToItsOwnHost) {
    // The name carries a quote, a dollar sign and backticks; the stored agent name must equal it
    // unchanged, so the listing and the read must not alter it.
    const QString tricky = QStringLiteral("o'neil $HOME `id`");
    writeRemote(QStringLiteral(".quorvane/agents/") + tricky + QStringLiteral(".json"), agentFile(sshd->host(), sshd->port()));
    writeRemote(QStringLiteral(".quorvane/agents/elsewhere.json"), agentFile(QStringLiteral("10.0.0.9"), 22));
    // A ".txt" file is not listed, which is why only two agent rows appear.
    writeRemote(QStringLiteral(".quorvane/agents/notes.txt"), "not an agent");
    writeRemote(QStringLiteral(".quorvane/projects.json"),
                R"({"exported_at": null, "projects": [{"name": "web", "description": "the site"}, {"name": "api"}]})");
    open();
    fillConnect(sshd->port(), false);
    user::click(wizard->connectButton());
    // Waits for either outcome so a failed connection ends the wait at once and prints its message
    // rather than running out the 30 seconds.
    ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::pick || !wizard->connectError()->text().isEmpty(); },
                         std::chrono::seconds(30)))
        << wizard->connectError()->text().toStdString();
    ASSERT_EQ(wizard->step(), Step::pick) << wizard->connectError()->text().toStdString();
    ASSERT_EQ(wizard->agentRows().size(), 2);
    EXPECT_TRUE(wizard->hasConnection());
    // The copy option starts unticked; one click must tick it.
    user::click(wizard->copyCredentialsRow());
    EXPECT_TRUE(wizard->copyCredentialsRow()->isChecked());
    // The button label counts the ticked agents: both rows start ticked, giving 2.
    EXPECT_EQ(wizard->importAgentsButton()->text(), l10n().wizardImportAgents(2));
    user::click(wizard->importAgentsButton());
    ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::pickProjects || !wizard->pickError()->text().isEmpty(); },
                         std::chrono::seconds(30)));
    ASSERT_EQ(wizard->step(), Step::pickProjects) << wizard->pickError()->text().toStdString();

    const QList<Agent> agents = storedAgents();
    ASSERT_EQ(agents.size(), 2);
    SecureStorageService secrets;
    for (const Agent &agent : agents) {
        // Each stored agent's secret is looked up by its id; an agent without a password yields an
        // empty optional.
        const auto password = await(secrets.getSshPassword(*agent.id));
        if (agent.host == sshd->host()) {
            EXPECT_EQ(agent.name, tricky);
            EXPECT_EQ(password, sshd->user().password);
        } else {
            EXPECT_EQ(agent.name, QStringLiteral("elsewhere"));
            EXPECT_FALSE(password.has_value()) << "a password typed for one host went to another";
        }
    }

    ASSERT_EQ(wizard->projectRows().size(), 2);
    // Rows follow the file's order, so row 1 is "api"; unticking it drops the count to 1.
    user::click(wizard->projectRows()[1]); // "api" unticked
    EXPECT_EQ(wizard->importProjectsButton()->text(), l10n().wizardImportProjects(1));
    user::click(wizard->importProjectsButton());
    ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::done; }, std::chrono::seconds(30)));
    // Reaching the done step closes the remote connection.
    EXPECT_FALSE(wizard->hasConnection());
    const QList<Project> projects = storedProjects();
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(projects[0].name, QStringLiteral("web"));
    // The done button appears only after doneView's state is known, so it is waited for before the
    // click.
    ASSERT_TRUE(runUntil([&] { return wizard->doneButton()->isVisibleTo(wizard); }));
    // The test window is narrow enough for no sidebar: the projects are offered.
    user::click(wizard->doneButton());
    // In the narrow test window the button offers the projects, and clicking it closes the
    // wizard's overlay.
    ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 0; }));
}

// A key, unlike a password, goes to every imported agent whatever its host. A file that is not
// JSON fails the whole import before anything is stored.
TEST_F(WizardTest, AKeyGoesToEveryImportedAgentAndABadFileStoresNothing) {
    writeRemote(QStringLiteral(".quorvane/agents/one.json"), agentFile(sshd->host(), sshd->port()));
    writeRemote(QStringLiteral(".quorvane/agents/two.json"), agentFile(QStringLiteral("10.0.0.9"), 22));
    writeRemote(QStringLiteral(".quorvane/agents/zz.json"), "{ not json");
    open();
    fillConnect(sshd->port(), true);
    user::click(wizard->connectButton());
    ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::pick || !wizard->connectError()->text().isEmpty(); },
                         std::chrono::seconds(30)));
    ASSERT_EQ(wizard->step(), Step::pick) << wizard->connectError()->text().toStdString();
    user::click(wizard->copyCredentialsRow());
    // The bad third file: an error, and nothing stored.
    user::click(wizard->importAgentsButton());
    // The import stops on zz.json; the wizard stays on pick, stores no agent and gives the button
    // back for another try.
    ASSERT_TRUE(runUntil([&] { return !wizard->pickError()->text().isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(wizard->step(), Step::pick);
    EXPECT_TRUE(storedAgents().isEmpty());
    EXPECT_TRUE(wizard->importAgentsButton()->isEnabled());

    // Without it: both agents get the key; no projects file means none found.
    for (CheckRow *row : wizard->agentRows()) {
        // Rows are found by their title, the file name without ".json".
        if (row->titleLabel()->text() == QStringLiteral("zz")) {
            user::click(row);
        }
    }
    user::click(wizard->importAgentsButton());
    ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::pickProjects; }, std::chrono::seconds(30)))
        << wizard->pickError()->text().toStdString();
    SecureStorageService secrets;
    const QList<Agent> agents = storedAgents();
    ASSERT_EQ(agents.size(), 2);
    for (const Agent &agent : agents) {
        // The stored key is the trimmed text of the pasted key, so surrounding whitespace is not
        // kept.
        EXPECT_EQ(await(secrets.getSshPrivateKey(*agent.id)), trimText(QString::fromUtf8(sshd->clientKey().privateKey)));
    }
    // With no projects.json the projects list is empty and its import button is disabled; Skip is
    // the only way on, and it closes the connection.
    EXPECT_TRUE(wizard->projectRows().isEmpty());
    EXPECT_FALSE(wizard->importProjectsButton()->isEnabled());
    user::click(wizard->skipButton());
    EXPECT_EQ(wizard->step(), Step::done);
    EXPECT_FALSE(wizard->hasConnection());
}

// An agent file is read by the name the host lists, blanks and all; a file
// that went after the listing or that cannot be read is named as such under
// the list, not as JSON it is not.
TEST_F(WizardTest, AgentFilesAreReadByTheirListedNamesAndAFailedReadSaysWhy) {
    // The name has a blank at each end, which the read must keep.
    const QString spaced = QStringLiteral(" spaced ");
    writeRemote(QStringLiteral(".quorvane/agents/") + spaced + QStringLiteral(".json"),
                agentFile(sshd->host(), sshd->port()));
    writeRemote(QStringLiteral(".quorvane/agents/gone.json"), agentFile(sshd->host(), sshd->port()));
    writeRemote(QStringLiteral(".quorvane/agents/locked.json"), agentFile(sshd->host(), sshd->port()));
    open();
    fillConnect(sshd->port(), false);
    user::click(wizard->connectButton());
    ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::pick || !wizard->connectError()->text().isEmpty(); },
                         std::chrono::seconds(30)));
    ASSERT_EQ(wizard->step(), Step::pick) << wizard->connectError()->text().toStdString();
    QStringList titles;
    for (CheckRow *row : wizard->agentRows()) {
        titles << row->titleLabel()->text();
    }
    // The row order is not checked here, so the titles are sorted first.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{spaced, QStringLiteral("gone"), QStringLiteral("locked")}));

    // After the listing, one file goes and one is closed to its owner.
    const QString agents = sshd->user().home + QStringLiteral("/.quorvane/agents/");
    // These changes come after the listing: gone.json is deleted and locked.json loses every
    // permission (mode 0). The remote user who owns it can then no longer read it over ssh, even
    // though the test itself runs as root.
    ASSERT_TRUE(QFile::remove(agents + QStringLiteral("gone.json")));
    ASSERT_TRUE(QFile::setPermissions(agents + QStringLiteral("locked.json"), QFileDevice::Permissions()));
    // Returns false only when neither a step change nor an error shows within 30 seconds.
    const auto importAndWait = [&] {
        user::click(wizard->importAgentsButton());
        return runUntil([&] { return wizard->step() == Step::pickProjects || !wizard->pickError()->text().isEmpty(); },
                        std::chrono::seconds(30));
    };
    const auto untick = [&](const QString &title) {
        for (CheckRow *row : wizard->agentRows()) {
            if (row->titleLabel()->text() == title) {
                user::click(row);
            }
        }
    };
    // Each failed read stops the import with what failed; without the file
    // the next one is read.
    QStringList failed;
    // The order of the two failures is not fixed. Each round either moves on to the projects step
    // or names one failed file, which is then unticked. Three rounds cover two failures and the
    // final success.
    for (int round = 0; round < 3 && wizard->step() == Step::pick; ++round) {
        ASSERT_TRUE(importAndWait());
        if (wizard->step() != Step::pick) {
            break;
        }
        // Every failed round must also leave the store empty.
        const QString error = wizard->pickError()->text();
        EXPECT_TRUE(storedAgents().isEmpty());
        // The text form of the failure ends with its message.
        if (error.endsWith(l10n().wizardAgentFileNotFound(QStringLiteral("gone.json")))) {
            failed << QStringLiteral("gone");
        } else if (error.endsWith(l10n().wizardAgentFileUnreadable(QStringLiteral("locked.json")))) {
            failed << QStringLiteral("locked");
        } else {
            FAIL() << error.toStdString();
        }
        // Unticking the file just named lets the next round read past it.
        untick(failed.last());
    }
    failed.sort();
    EXPECT_EQ(failed, (QStringList{QStringLiteral("gone"), QStringLiteral("locked")}));
    // The file whose name has blanks around it reads as it is.
    ASSERT_EQ(wizard->step(), Step::pickProjects) << wizard->pickError()->text().toStdString();
    const QList<Agent> stored = storedAgents();
    ASSERT_EQ(stored.size(), 1);
    // Only the spaced file remains ticked, and its agent is the one stored.
    EXPECT_EQ(stored[0].host, sshd->host());
}

TEST_F(WizardTest, ASilentHostAndAFifoGiveTheTimeOutAndTheControlsBack) {
    // Two-second limits for connecting, logging in and remote commands keep both timeouts short.
    WizardLimits limits;
    limits.connect = std::chrono::seconds(2);
    limits.authenticate = std::chrono::seconds(2);
    limits.command = std::chrono::seconds(2);
    // A server in Sink mode accepts the connection but never completes a login, as the expected
    // timeout message shows.
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    open(limits);
    fillConnect(silent.port(), false);
    user::click(wizard->connectButton());
    // While connecting, the Connect button and the form are disabled; both must come back once the
    // attempt ends.
    EXPECT_FALSE(wizard->connectButton()->isEnabled());
    EXPECT_FALSE(wizard->hostField()->isEnabled());
    ASSERT_TRUE(runUntil([&] { return !wizard->connectError()->text().isEmpty(); }, std::chrono::seconds(30)));
    // The error label shows the exception's type and its message joined by ": ".
    EXPECT_EQ(wizard->connectError()->text(), QStringLiteral("TimeoutException: Authentication timed out"));
    EXPECT_TRUE(wizard->connectButton()->isEnabled());
    EXPECT_TRUE(wizard->hostField()->isEnabled());

    // An agent file that is a FIFO: cat waits for ever.
    const QString fifo = sshd->user().home + QStringLiteral("/.quorvane/agents/stuck.json");
    QDir().mkpath(QFileInfo(fifo).path());
    // Opening a FIFO for reading blocks until a writer appears, and none ever does, so reading the
    // agent file can only end by the command limit.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
    // The FIFO is made by root and must be handed to the remote user like the other files.
    chownTree();
    // Only the port is changed; the other fields keep what fillConnect typed, now against the real
    // sshd.
    fill(wizard->portField(), QString::number(sshd->port()));
    user::click(wizard->connectButton());
    ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::pick; }, std::chrono::seconds(30)))
        << wizard->connectError()->text().toStdString();
    user::click(wizard->importAgentsButton());
    ASSERT_TRUE(runUntil([&] { return !wizard->pickError()->text().isEmpty(); }, std::chrono::seconds(30)));
    // The blocked read ends with the command timeout, the import button returns and nothing is
    // stored.
    EXPECT_EQ(wizard->pickError()->text(), QStringLiteral("TimeoutException: Remote command timed out"));
    EXPECT_TRUE(wizard->importAgentsButton()->isEnabled());
    EXPECT_TRUE(storedAgents().isEmpty());
}

// No agent files are written, so the listing is empty.
TEST_F(WizardTest, AHostWithoutAgentsOffersNothingToImportAndTheBackArrowClosesTheConnection) {
    open();
    fillConnect(sshd->port(), false);
    user::click(wizard->connectButton());
    ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::pick; }, std::chrono::seconds(30)))
        << wizard->connectError()->text().toStdString();
    EXPECT_TRUE(wizard->agentRows().isEmpty());
    EXPECT_FALSE(wizard->importAgentsButton()->isEnabled());
    // The back arrow is looked up inside the pick page by its object names.
    user::click(wizard->findChild<QWidget *>(QStringLiteral("wizardPick"))->findChild<IconButton *>(QStringLiteral("wizardBack")));
    EXPECT_EQ(wizard->step(), Step::connect);
    // Going back from pick closes the connection that the connect step opened.
    EXPECT_FALSE(wizard->hasConnection());
}

// The rows of the two lists are made when their step comes, after the rest
// of the wizard: each step opens on its first row, and Tab reads the rows
// where they stand, before what follows them.
TEST_F(WizardTest, TheListStepsOpenOnTheirFirstRowAndTabReadsTheRowsWhereTheyStand) {
    writeRemote(QStringLiteral(".quorvane/agents/one.json"), agentFile(sshd->host(), sshd->port()));
    writeRemote(QStringLiteral(".quorvane/agents/two.json"), agentFile(sshd->host(), sshd->port()));
    writeRemote(QStringLiteral(".quorvane/projects.json"),
                R"({"exported_at": null, "projects": [{"name": "web"}, {"name": "api"}]})");
    open();
    fillConnect(sshd->port(), false);
    // Return in the last filled field, the password, submits the form just as Connect does.
    user::key(host.get(), Qt::Key_Return); // in the password field
    ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::pick || !wizard->connectError()->text().isEmpty(); },
                         std::chrono::seconds(30)));
    ASSERT_EQ(wizard->step(), Step::pick) << wizard->connectError()->text().toStdString();
    const QList<CheckRow *> agents = wizard->agentRows();
    ASSERT_EQ(agents.size(), 2);
    // The agent rows are built when the pick step opens, yet focus must land on the first of them.
    EXPECT_EQ(focus::current(), agents[0]) << focus::describe({focus::current()});
    auto *back = wizard->findChild<QWidget *>(QStringLiteral("wizardPick"))->findChild<IconButton *>(QStringLiteral("wizardBack"));
    const QList<QWidget *> pick = focus::tabWalk(host.get(), 5);
    // Five Tabs from agents[0]: agents[1], the copy option, the import button, the back arrow,
    // then around to agents[0]. The back arrow comes last, and focus stays inside the wizard.
    EXPECT_EQ(pick, (QList<QWidget *>{agents[1], wizard->copyCredentialsRow(), wizard->importAgentsButton(), back, agents[0]}))
        << focus::describe(pick);
    EXPECT_TRUE(focus::inReadingOrder({agents[0], agents[1], wizard->copyCredentialsRow(), wizard->importAgentsButton()}, wizard));

    // The option under the list is a sentence: in a narrow window it goes
    // on over a second line, whole, instead of ending in an ellipsis.
    CheckRow *copy = wizard->copyCredentialsRow();
    const QSize wide = host->size();
    // At a width of 340 the label is narrower than the sentence's full advance, so it must wrap.
    host->resize(340, wide.height());
    ASSERT_TRUE(runUntil([&] { return copy->titleLabel()->width() < copy->fontMetrics().horizontalAdvance(l10n().wizardSaveCredentials()); }));
    // Above 1.5 line heights the label has wrapped onto a second line.
    ASSERT_TRUE(runUntil([&] { return copy->titleLabel()->height() > 1.5 * copy->titleLabel()->fontMetrics().height(); }))
        << copy->titleLabel()->height();
    // The text is still the whole sentence, so it was not elided, and the wrapped label ends
    // inside its row.
    EXPECT_EQ(copy->titleLabel()->text(), l10n().wizardSaveCredentials());
    EXPECT_LE(copy->titleLabel()->geometry().bottom(), copy->rect().bottom());
    host->resize(wide);

    // Enter on the import button: the projects step, on its first row.
    focus::tabWalk(host.get(), 3);
    ASSERT_EQ(focus::current(), wizard->importAgentsButton()) << focus::describe({focus::current()});
    user::key(host.get(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::pickProjects || !wizard->pickError()->text().isEmpty(); },
                         std::chrono::seconds(30)));
    ASSERT_EQ(wizard->step(), Step::pickProjects) << wizard->pickError()->text().toStdString();
    const QList<CheckRow *> projects = wizard->projectRows();
    ASSERT_EQ(projects.size(), 2);
    EXPECT_EQ(focus::current(), projects[0]) << focus::describe({focus::current()});
    // The projects step has no back arrow: four Tabs go from projects[1] to its import button and
    // Skip, then around to projects[0].
    const QList<QWidget *> pickProjects = focus::tabWalk(host.get(), 4);
    EXPECT_EQ(pickProjects,
              (QList<QWidget *>{projects[1], wizard->importProjectsButton(), wizard->skipButton(), projects[0]}))
        << focus::describe(pickProjects);
    // The focus ring shows because the focus arrived by keyboard.
    EXPECT_TRUE(focus::ringShown(projects[0]));
}

// The wizard's connections give back what they held: connecting and going
// back, and connecting to a silent host, many times over, leave as many
// descriptors, threads and heap as a warm-up. The real host gets the usual
// time to log in (a loaded machine takes its time); the silent one a short
// one, so that its rounds end soon.
TEST_F(WizardTest, ItsConnectionsEndWithoutLeavingAnythingBehind) {
    open();
    fillConnect(sshd->port(), true);
    // The pick page and its back arrow persist between rounds, so the arrow is looked up once.
    auto *back = wizard->findChild<QWidget *>(QStringLiteral("wizardPick"))->findChild<IconButton *>(QStringLiteral("wizardBack"));
    // An ASSERT inside the lambda returns only from that round, not from the test.
    expectFlatOverRounds("connected, then back", [&] {
        user::click(wizard->connectButton());
        ASSERT_TRUE(runUntil([&] { return wizard->step() == Step::pick; }, std::chrono::seconds(30)))
            << wizard->connectError()->text().toStdString();
        user::click(back);
        ASSERT_EQ(wizard->step(), Step::connect);
        EXPECT_FALSE(wizard->hasConnection());
    });
}

TEST_F(WizardTest, ItsConnectionsToASilentHostEndWithoutLeavingAnythingBehind) {
    WizardLimits limits;
    // Only the login limit is shortened, to 300 ms, so each round against the silent host ends
    // quickly.
    limits.authenticate = std::chrono::milliseconds(300);
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    open(limits);
    fillConnect(sshd->port(), true);
    // fillConnect uses the real port to set up key mode; the silent server's port then replaces
    // it.
    fill(wizard->portField(), QString::number(silent.port()));
    expectFlatOverRounds("a silent host", [&] {
        user::click(wizard->connectButton());
        // A round ends when Connect is enabled again, which happens only after the attempt has
        // failed.
        ASSERT_TRUE(runUntil([&] { return wizard->connectButton()->isEnabled(); }, std::chrono::seconds(30)));
        EXPECT_EQ(wizard->connectError()->text(), QStringLiteral("TimeoutException: Authentication timed out"));
    });
}

// The wizard as the application shows it, in a window of a user's size and
// language.
struct CardCase {
    const char *language;
    QSize window;
};

// Each instance sets the language before building the context and the window, then sizes the
// window before showing it.
class WizardCard : public ::testing::TestWithParam<CardCase> {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        L10nScope::instance().setLocale(LocaleTag(QString::fromLatin1(GetParam().language)));
        options = contextOptionsIn(home);
        context = std::make_unique<AppContext>(options);
        host = std::make_unique<ScreenHost>();
        host->resize(GetParam().window);
        ASSERT_TRUE(user::showWindow(host.get()));
    }
    void TearDown() override {
        // The window is destroyed and its deferred deletes are drained before the locale is reset.
        // The locale lives in a process-wide instance, so setting it back to "en" keeps later
        // tests from running in the last language.
        host.reset();
        drainDeferredDeletes();
        L10nScope::instance().setLocale(LocaleTag(u"en"));
    }

    TempHome home;
    AppContextOptions options;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<ScreenHost> host;
};

// Whether the whole of `widget` is on screen inside the card: not cut by the
// scrolling area around it, and the widget itself is what a click there hits.
::testing::AssertionResult wholeInView(QWidget *widget, QWidget *card) {
    if (!widget->isVisible()) {
        return ::testing::AssertionFailure() << "not shown";
    }
    // The widget's rect is mapped into card coordinates; it must lie wholly inside the card's own
    // rect.
    const QRect inCard(widget->mapTo(card, QPoint(0, 0)), widget->size());
    if (!card->rect().contains(inCard)) {
        return ::testing::AssertionFailure() << "outside the card";
    }
    const QRegion visible = widget->visibleRegion();
    // A widget clipped by a scroll area's viewport has a smaller visible region than its full
    // rect.
    if (visible != QRegion(widget->rect())) {
        return ::testing::AssertionFailure() << "partly hidden: " << visible.boundingRect().height() << " of "
                                             << widget->height() << " px";
    }
    // The probe sits 3 px above the bottom edge, at (w/2, 37) for a 40 px tall widget, so a widget
    // overlaid along its lower border fails.
    QWidget *hit = user::widgetUnder(widget, QPoint(widget->width() / 2, widget->height() - 3));
    if (hit != widget && !widget->isAncestorOf(hit)) {
        return ::testing::AssertionFailure() << "a click there reaches " << hit->metaObject()->className();
    }
    return ::testing::AssertionSuccess();
}

TEST_P(WizardCard, GrowsWithTheErrorLineAndKeepsConnectInSight) {
    // The wizard is opened through the application's own entry point and found inside the
    // overlay's top item.
    showFirstRunWizard(host->overlays, nullptr, *context, &host->router);
    ASSERT_TRUE(runUntil([&] { return host->overlays->top() != nullptr; }));
    auto *wizard = host->overlays->top()->findChild<FirstRunWizard *>();
    ASSERT_TRUE(wizard);
    QWidget *card = host->overlays->top()->frame();
    user::click(wizard->findChild<Button *>(QStringLiteral("wizardRetrieveConfigs")));
    ASSERT_EQ(wizard->step(), Step::connect);
    ASSERT_TRUE(runUntil([&] { return wizard->connectButton()->isVisible(); }));
    // The card's height before the error line is recorded so its growth can be checked.
    const int before = card->height();
    EXPECT_TRUE(wholeInView(wizard->connectButton(), card));

    // Connect with nothing filled in: the error line appears above Connect.
    user::click(wizard->connectButton());
    auto *error = wizard->findChild<TextLabel *>(QStringLiteral("wizardConnectError"));
    ASSERT_TRUE(error);
    ASSERT_TRUE(runUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), l10n().wizardHostRequired());
    // The card must grow to fit the error line but stay within 640 px.
    ASSERT_TRUE(runUntil([&] { return card->height() > before; })) << card->height() << " was " << before;
    EXPECT_LE(card->height(), 640);
    EXPECT_TRUE(wholeInView(error, card));
    EXPECT_TRUE(wholeInView(wizard->connectButton(), card));
    // The scroll area is three parents above the Connect button; a scroll bar maximum of 0 means
    // the whole step fits without scrolling.
    auto *scroll = qobject_cast<QScrollArea *>(wizard->connectButton()->parentWidget()->parentWidget()->parentWidget());
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the step must be scrolled to reach Connect";

    // Key mode's five-line field makes the step taller than some windows:
    // the card stops at its limit and scrolls, Connect within reach.
    user::click(wizard->authChoice(), wizard->authChoice()->segmentRect(1).center());
    ASSERT_TRUE(runUntil([&] { return wizard->keyField()->isVisible(); }));
    // One more pass of events lets the layout settle after the key field appears.
    QCoreApplication::processEvents();
    // The card is capped at 640 px and at 80 px below the page area: for a 600 px page area the
    // limit is 520.
    EXPECT_LE(card->height(), std::min(640, host->pageArea->height() - 80));
}

INSTANTIATE_TEST_SUITE_P(Languages, WizardCard,
                         ::testing::Values(CardCase{"de", {700, 800}}, CardCase{"de", {1280, 720}},
                                           CardCase{"ja", {700, 800}}, CardCase{"ja", {1280, 720}},
                                           CardCase{"ru", {700, 800}}, CardCase{"ru", {1280, 720}}),
                         [](const ::testing::TestParamInfo<CardCase> &info) {
                             // Names join the language and window width, as in "de_700" or
                             // "ja_1280"; each language has two different widths, so the names
                             // stay unique.
                             return std::string(info.param.language) + "_" + std::to_string(info.param.window.width());
                         });

} // namespace

// No sshd is needed: the keyboard is checked through the first and connect steps only, with a
// context and window built right here.
TEST(WizardKeyboard, TheStepsAreWalkedByTabAndEnterAndEscapeLeavesTheWizardOpen) {
    animations::setEnabled(false);
    TempHome home;
    AppContextOptions options = contextOptionsIn(home);
    AppContext context(options);
    ScreenHost host;
    ASSERT_TRUE(user::showWindow(&host));
    auto *wizard = new FirstRunWizard(context, &host.router, WizardLimits{});
    OverlayOptions overlay;
    overlay.dismissible = false;
    host.overlays->open(wizard, overlay);

    // The dialog takes the focus: its first button, then the second.
    auto *retrieve = wizard->findChild<Button *>(QStringLiteral("wizardRetrieveConfigs"));
    ASSERT_NE(retrieve, nullptr);
    EXPECT_EQ(focus::current(), retrieve);
    // Two Tabs: the other choice, then back to Retrieve, so the first step's focus cycles between
    // its two buttons.
    const QList<QWidget *> choice = focus::tabWalk(&host, 2);
    EXPECT_NE(choice[0], retrieve);
    EXPECT_TRUE(focus::follows(retrieve, choice[0])) << focus::describe(choice);
    EXPECT_EQ(choice[1], retrieve) << focus::describe(choice);
    EXPECT_TRUE(focus::ringShown(retrieve));

    // Enter on it opens the connect step with the focus in the host field.
    user::key(&host, Qt::Key_Return);
    ASSERT_EQ(wizard->step(), Step::connect);
    // Enter on Retrieve must open the connect step with focus in or inside the host field.
    EXPECT_TRUE(focus::isOrInside(focus::current(), wizard->hostField())) << focus::describe({focus::current()});

    // Tab goes through the form as it is read, and on to Connect.
    QList<QWidget *> walk{focus::current()};
    // At most eight Tabs to reach Connect; the walk is kept so that a failure shows every stop.
    for (int i = 0; i < 8 && focus::current() != wizard->connectButton(); ++i) {
        user::key(&host, Qt::Key_Tab);
        walk.append(focus::current());
    }
    ASSERT_EQ(focus::current(), wizard->connectButton()) << focus::describe(walk);
    EXPECT_TRUE(focus::inReadingOrder(walk, wizard)) << focus::describe(walk);
    // Each field must have been visited on the way, directly or through a child widget.
    for (QWidget *field : std::initializer_list<QWidget *>{wizard->portField(), wizard->usernameField(),
                                                            wizard->authChoice(), wizard->passwordField()}) {
        EXPECT_TRUE(std::any_of(walk.begin(), walk.end(), [&](QWidget *w) { return focus::isOrInside(w, field); }))
            << focus::describe(walk);
    }
    EXPECT_TRUE(focus::ringShown(wizard->connectButton()));

    // Escape does not close the wizard.
    user::key(&host, Qt::Key_Escape);
    // Deferred deletes are drained so that a close scheduled by Escape would already show in the
    // overlay count.
    drainDeferredDeletes();
    EXPECT_EQ(host.overlays->count(), 1);
    EXPECT_EQ(wizard->step(), Step::connect);
}
