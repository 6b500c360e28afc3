/*
 * Tests the projects' pure rules without any widgets: proposing and checking project IDs, moving a
 * row in the custom order and seeding that order, the texts of cards and job rows, edits and new
 * projects built from trimmed form fields, which git URLs may be opened, and which dictation
 * locale fits the interface language. Each test walks a table of inputs with expected results.
 */
#include "features/projects/projects_model.h"

#include "l10n/app_localizations.h"
#include "shared/widgets/project_sidebar.h"
#include "l10n/locale_tag.h"

#include <gtest/gtest.h>

namespace {

// The creation day is the id, so project 1 is the oldest; ids therefore have to be valid January
// days.
Project project(qint64 id, const QString &name, std::optional<QString> slug = std::nullopt) {
    Project p;
    p.id = id;
    p.name = name;
    p.projectSlug = std::move(slug);
    p.createdAt = Timestamp::fromParts(2024, 1, static_cast<int>(id));
    p.updatedAt = p.createdAt;
    return p;
}

} // namespace

TEST(ProjectSlugProposal, SlugifiesCutsAndAvoidsTakenIds) {
    // Forty characters is the cap; the loop checks every proposal against kMaxProjectSlugBytes.
    const QString a40(40, QLatin1Char('a'));
    struct Case {
        QString name;
        QSet<QString> taken;
        QString proposal;
    };
    // Per these cases, letters are lower-cased and spaces become "_"; in "Ünïcode" the leading "Ü"
    // is dropped and "ï" becomes "_", giving "n_code"; a name with nothing usable left becomes
    // "project", and a taken ID gets the first free "_N" suffix from 2 up.
    const Case cases[] = {
        {QStringLiteral("My Web App"), {}, QStringLiteral("my_web_app")},
        {QStringLiteral("Ünïcode"), {}, QStringLiteral("n_code")},
        {QStringLiteral("日本語"), {}, QStringLiteral("project")},
        {QString(), {QStringLiteral("project")}, QStringLiteral("project_2")},
        {QString(60, QLatin1Char('a')), {}, a40},
        // The cut would end in "_": it is dropped.
        {QString(39, QLatin1Char('x')) + QStringLiteral(" yyyy"), {}, QString(39, QLatin1Char('x'))},
        {QStringLiteral("My Web App"), {QStringLiteral("my_web_app")}, QStringLiteral("my_web_app_2")},
        {QStringLiteral("My Web App"),
         {QStringLiteral("my_web_app"), QStringLiteral("my_web_app_2"), QStringLiteral("my_web_app_3")},
         QStringLiteral("my_web_app_4")},
        // A taken 40-character ID: the base gives way to the suffix.
        {QString(60, QLatin1Char('a')), {a40}, QString(38, QLatin1Char('a')) + QStringLiteral("_2")},
        {QString(60, QLatin1Char('a')), {a40, QString(38, QLatin1Char('a')) + QStringLiteral("_2")},
         QString(38, QLatin1Char('a')) + QStringLiteral("_3")},
    };
    // Every proposal must also pass checkProjectId against the same taken set, so the sheet can
    // accept a proposal unchanged.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString proposal = proposeProjectSlug(c.name, c.taken);
        EXPECT_EQ(proposal, c.proposal);
        EXPECT_LE(proposal.toUtf8().size(), kMaxProjectSlugBytes);
        EXPECT_EQ(checkProjectId(proposal, c.taken), ProjectIdProblem::none);
    }
}

TEST(ProjectIdRules, RefusesSlashesControlsLongIdsAndTakenIds) {
    const QSet<QString> others = {QStringLiteral("web"), QStringLiteral("api")};
    struct Case {
        QString id;
        ProjectIdProblem problem;
    };
    // Per these cases, an empty ID is accepted, comparison is case-sensitive, a slash or any
    // control character (newline, tab, DEL, ESC) is refused, and the limit counts UTF-8 bytes: "é"
    // takes two bytes, so 20 fit and 21 do not.
    const Case cases[] = {
        {QString(), ProjectIdProblem::none},
        {QStringLiteral("my_project"), ProjectIdProblem::none},
        {QStringLiteral("Web"), ProjectIdProblem::none}, // IDs are compared as written
        {QStringLiteral("web"), ProjectIdProblem::taken},
        {QStringLiteral("a/b"), ProjectIdProblem::invalid},
        {QStringLiteral("a\nb"), ProjectIdProblem::invalid},
        {QStringLiteral("a\tb"), ProjectIdProblem::invalid},
        {QStringLiteral("a") + QChar(0x7f), ProjectIdProblem::invalid},
        {QStringLiteral("a") + QChar(0x1b) + QStringLiteral("[31m"), ProjectIdProblem::invalid},
        {QString(40, QLatin1Char('x')), ProjectIdProblem::none},
        {QString(41, QLatin1Char('x')), ProjectIdProblem::invalid},
        {QString(20, QChar(0xe9)), ProjectIdProblem::none},    // 40 bytes
        {QString(21, QChar(0xe9)), ProjectIdProblem::invalid}, // 42 bytes
        {QStringLiteral("$(rm -rf ~)'\""), ProjectIdProblem::none}, // quoting carries it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(checkProjectId(c.id, others), c.problem);
    }
    // projectSlugs skips both a missing slug (project 2) and an empty one (project 4); the second
    // argument leaves out that project's own slug, so project 1's "web" does not count as taken by
    // itself.
    const QList<Project> projects = {project(1, "a", QStringLiteral("web")), project(2, "b"),
                                     project(3, "c", QStringLiteral("api")), project(4, "d", QString())};
    EXPECT_EQ(projectSlugs(projects), others);
    EXPECT_EQ(projectSlugs(projects, 1), QSet<QString>{QStringLiteral("api")});
}

TEST(ProjectOrder, ReorderAndSeedingOfTheCustomOrder) {
    const QList<Project> shown = {project(1, "one"), project(2, "two"), project(3, "three")};
    struct Move {
        int from;
        int to;
        QList<qint64> ids;
    };
    // `to` is a slot counted before the row is taken out: {0,3} moves the first row to the end
    // (2,3,1); {1,1} and {0,1} leave it in place; a `from` past the end (5) changes nothing.
    const Move moves[] = {
        {0, 3, {2, 3, 1}}, {2, 0, {3, 1, 2}}, {1, 1, {1, 2, 3}}, {0, 1, {1, 2, 3}}, {1, 3, {1, 3, 2}}, {5, 0, {1, 2, 3}},
    };
    for (const Move &m : moves) {
        EXPECT_EQ(reorderedProjectIds(shown, m.from, m.to), m.ids) << m.from << "→" << m.to;
    }

    const QList<Project> loaded = {project(1, "beta"), project(2, "Alpha"), project(3, "gamma")};
    // Seeding follows the previous sort: name order ignores case (Alpha, beta, gamma gives 2,1,3),
    // newest-first gives 3,2,1 because the creation day is the id, nothing loaded seeds an empty
    // list, and an order already stored or a target other than custom seeds nothing.
    EXPECT_EQ(seedCustomOrder(ProjectSort::custom, ProjectSort::nameAsc, {}, loaded, {}), QList<qint64>({2, 1, 3}));
    EXPECT_EQ(seedCustomOrder(ProjectSort::custom, ProjectSort::createdDesc, {}, loaded, {}),
              QList<qint64>({3, 2, 1}));
    EXPECT_EQ(seedCustomOrder(ProjectSort::custom, ProjectSort::nameAsc, {}, std::nullopt, {}), QList<qint64>());
    EXPECT_EQ(seedCustomOrder(ProjectSort::custom, ProjectSort::nameAsc, {3, 1}, loaded, {}), std::nullopt);
    EXPECT_EQ(seedCustomOrder(ProjectSort::nameDesc, ProjectSort::nameAsc, {}, loaded, {}), std::nullopt);
}

TEST(ProjectTexts, MetaLineInfoCardAndJobRows) {
    auto en = lookupAppL10n(LocaleTag(u"en"));
    const Timestamp now = Timestamp::fromParts(2025, 6, 1, 12, 0);
    const Timestamp fiveMinutes = Timestamp::fromParts(2025, 6, 1, 11, 55);
    // A missing or zero count leaves out the job part, one job is singular, and an update at the
    // current time reads "just now".
    EXPECT_EQ(projectMetaLine(*en, std::nullopt, fiveMinutes, now), QStringLiteral("updated 5m ago"));
    EXPECT_EQ(projectMetaLine(*en, 0, fiveMinutes, now), QStringLiteral("updated 5m ago"));
    EXPECT_EQ(projectMetaLine(*en, 1, fiveMinutes, now), QStringLiteral("1 job · updated 5m ago"));
    EXPECT_EQ(projectMetaLine(*en, 2, now, now), QStringLiteral("2 jobs · updated just now"));

    Project bare = project(1, "bare");
    // A git URL alone is enough to show the info card.
    EXPECT_FALSE(hasInfoCard(bare));
    Project urlOnly = bare;
    urlOnly.gitCloneUrl = QStringLiteral("git@example.com:user/app.git");
    EXPECT_TRUE(hasInfoCard(urlOnly));

    Job job;
    job.agentId = 7;
    // Without a name the row falls back to the agent's id; a name holding markup is returned
    // unchanged.
    EXPECT_EQ(jobRowAgentName(job), QStringLiteral("Agent #7"));
    job.agentName = QStringLiteral("<b>builder</b>");
    EXPECT_EQ(jobRowAgentName(job), QStringLiteral("<b>builder</b>"));

    Job newer;
    newer.id = 9;
    Job older;
    older.id = 4;
    // The first job of the list, 9, is taken; with no jobs the tile opens the project's page.
    EXPECT_EQ(sidebarTarget({newer, older}, 3), QStringLiteral("/jobs/9"));
    EXPECT_EQ(sidebarTarget({}, 3), QStringLiteral("/projects/3"));

    const Job started = newProjectJob(2, 3, now);
    EXPECT_EQ(started.status, QStringLiteral("idle"));
    EXPECT_EQ(started.summary, QStringLiteral("Starting..."));
    EXPECT_EQ(started.startedAt, now);
    EXPECT_EQ(started.projectId, 3);
}

TEST(ProjectEdits, FieldsAreTrimmedAndBlanksClearWhatWasThere) {
    Project original = project(5, "Web");
    original.projectSlug = QStringLiteral("web");
    original.description = QStringLiteral("old text");
    original.projectDirectory = QStringLiteral("~/web");
    original.status = QStringLiteral("archived");
    const Timestamp now = Timestamp::fromParts(2025, 1, 2, 3, 4);

    // Fields in order: name, ID, description, directory, git URL. Each is trimmed; a blank name is
    // stored as empty text while other blanks become none; status and creation time come from the
    // original, and only updatedAt takes `now`.
    const Project edited = editedProject(
        original, {QStringLiteral("  "), QStringLiteral(" web2 "), QString(), QStringLiteral(" ~/my dir "), QStringLiteral("\t")},
        now);
    EXPECT_EQ(edited.id, 5);
    EXPECT_EQ(edited.name, QString()); // an emptied name is stored
    EXPECT_EQ(edited.projectSlug, QStringLiteral("web2"));
    EXPECT_EQ(edited.description, std::nullopt);
    EXPECT_EQ(edited.projectDirectory, QStringLiteral("~/my dir"));
    EXPECT_EQ(edited.gitCloneUrl, std::nullopt);
    EXPECT_EQ(edited.status, QStringLiteral("archived"));
    EXPECT_EQ(edited.createdAt, original.createdAt);
    EXPECT_EQ(edited.updatedAt, now);

    // A new project has no id yet, a blank ID stays none, and the status starts as "active".
    const Project created = newProject({QStringLiteral(" App "), QString(), QStringLiteral(" d "), QString(), QString()}, now);
    EXPECT_EQ(created.id, std::nullopt);
    EXPECT_EQ(created.name, QStringLiteral("App"));
    EXPECT_EQ(created.projectSlug, std::nullopt);
    EXPECT_EQ(created.description, QStringLiteral("d"));
    EXPECT_EQ(created.status, QStringLiteral("active"));
    EXPECT_EQ(created.createdAt, now);

    struct KeyCase {
        std::optional<QString> from;
        std::optional<QString> to;
        bool changes;
    };
    // Per these cases, giving a project its first ID keeps the session key, while changing or
    // clearing an existing ID changes it.
    const KeyCase keys[] = {
        {std::nullopt, QStringLiteral("web"), false}, {QStringLiteral("web"), QStringLiteral("web"), false},
        {QStringLiteral("web"), QStringLiteral("api"), true}, {QStringLiteral("web"), std::nullopt, true},
    };
    for (const KeyCase &k : keys) {
        EXPECT_EQ(sessionKeyChanges(k.from, k.to), k.changes) << k.from.value_or("-").toStdString();
    }
}

TEST(ProjectLinks, OnlyUrlsWithASchemeAreOpened) {
    struct Case {
        const char *text;
        bool opens;
    };
    // Only text with a scheme counts as a URL to open; the scp-style "git@host:path" form is
    // refused.
    const Case cases[] = {
        {"https://example.com/user/app.git", true},
        {"ssh://git@example.com/user/app.git", true},
        {"git@example.com:user/myapp.git", false},
        {"example.com/user/app", false},
        {"", false},
        {"not a url at all", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(gitUrlToOpen(QString::fromUtf8(c.text)).has_value(), c.opens) << c.text;
    }
}

TEST(Dictation, RecognizerLocaleFollowsTheInterfaceLanguage) {
    const QStringList german = {QStringLiteral("en_US"), QStringLiteral("de_AT"), QStringLiteral("de_DE"),
                                QStringLiteral("de")};
    struct Case {
        QString tag;
        QStringList locales;
        std::optional<QString> chosen;
    };
    // Per these cases, an exact match wins ("de"); otherwise the first listed locale of the same
    // language is taken (de_AT before de_DE, zh_CN before zh_TW), unless one matches the region or
    // script too (pt_BR, zh_Hant); no match or an empty list gives none.
    const Case cases[] = {
        {QStringLiteral("de"), german, QStringLiteral("de")},
        {QStringLiteral("de"), german.mid(0, 3), QStringLiteral("de_AT")},
        {QStringLiteral("zh-hant"), {QStringLiteral("en_US"), QStringLiteral("zh_CN"), QStringLiteral("zh_TW")},
         QStringLiteral("zh_CN")},
        {QStringLiteral("zh-hant"), {QStringLiteral("zh_CN"), QStringLiteral("zh_Hant")}, QStringLiteral("zh_Hant")},
        {QStringLiteral("pt-br"), {QStringLiteral("pt_PT"), QStringLiteral("pt_BR")}, QStringLiteral("pt_BR")},
        {QStringLiteral("ja"), {QStringLiteral("en_US"), QStringLiteral("ko_KR")}, std::nullopt},
        {QStringLiteral("en"), {}, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sttLocaleId(c.tag, c.locales), c.chosen) << c.tag.toStdString();
    }
    // The tag of the interface's locale, lower-cased.
    EXPECT_EQ(LocaleTag(u"zh", u"Hant").toLanguageTag().toLower(), QStringLiteral("zh-hant"));
}
