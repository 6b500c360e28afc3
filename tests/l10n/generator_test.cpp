// The catalogue generator refuses faulty data: each case below changes one
// thing in a copy of the real data and expects the check that catches it.
#include "catalogue_data.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

// One change to a data file: the value of a key (set, or added when the file
// lacks it), the removal of a key, the mark of a finished translation, or a
// plain text replacement. Edits of language files name whole values so they
// keep fitting while the translations change.
struct Edit {
    // Translated removes the "@status" line so the file counts as a finished translation;
    // translated() fixes the key to "@status" and leaves value null.
    enum Kind { Set, Remove, Translated, Replace } kind;
    const char *file;
    const char *key;   // Replace: the text to find
    const char *value; // Set: raw JSON; Replace: the new text
};

Edit set(const char *file, const char *key, const char *json) { return {Edit::Set, file, key, json}; }
Edit remove(const char *file, const char *key) { return {Edit::Remove, file, key, nullptr}; }
Edit replace(const char *file, const char *from, const char *to) { return {Edit::Replace, file, from, to}; }
Edit translated(const char *file) { return {Edit::Translated, file, "@status", nullptr}; }

// One faulty data set: its edits are applied in order to a single copy of the data, and expected
// is a part of the generator output that must appear.
struct Case {
    const char *name;
    std::vector<Edit> edits;
    const char *expected; // a part of the fault's line
};

// The system's interpreter first: wrappers found earlier on PATH only slow it.
QString python()
{
    // Looks in /usr/bin first and falls back to a search of PATH when no interpreter is there.
    const QString system = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return system.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : system;
}

QString generator()
{
    return QStringLiteral(QUORVANE_SOURCE_DIR "/tools/l10n/generate.py");
}

// Copies only the .json files directly inside the data directory. QFile::copy does not overwrite,
// so the target must be a fresh directory.
bool copyData(const QString &to)
{
    const QDir from(catalogueDataDir());
    for (const QString &name : from.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        if (!QFile::copy(from.filePath(name), to + u'/' + name))
            return false;
    }
    return true;
}

// Applies an edit to the file; false when the edit does not fit the file.
bool apply(const QString &dir, const Edit &edit)
{
    QFile file(dir + u'/' + QString::fromLatin1(edit.file));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (edit.kind == Edit::Replace) {
        const QString from = QString::fromUtf8(edit.key);
        if (!text.contains(from))
            return false;
        // Replaces only the first occurrence. For "key listed twice", this puts one extra line in
        // front of the existing key.
        text.replace(text.indexOf(from), from.size(), QString::fromUtf8(edit.value));
    } else {
        // Line edits assume each top-level key sits on its own line, indented two spaces as `
        // "key": value`; a key written any other way is not found.
        QStringList lines = text.split(u'\n');
        const QString start = QStringLiteral("  \"%1\": ").arg(QString::fromUtf8(edit.key));
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(start); });
        // Succeeds whether or not the file has a status line.
        if (edit.kind == Edit::Translated) {
            if (it != lines.end())
                lines.erase(it);
        } else if (edit.kind == Edit::Remove) {
            // Only a line ending in a comma is removed. Removing the last entry would leave a
            // trailing comma on the line before and break the JSON.
            if (it == lines.end() || !it->endsWith(u','))
                return false;
            lines.erase(it);
        } else if (it != lines.end()) {
            *it = start + QString::fromUtf8(edit.value) + (it->endsWith(u',') ? QStringLiteral(",") : QString());
        } else {
            // A new key goes after the header line.
            lines.insert(2, start + QString::fromUtf8(edit.value) + u',');
        }
        // Joined back with "\n", so every other line stays byte for byte as it was.
        text = lines.join(u'\n');
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text.toUtf8());
    return true;
}

// Owns a temporary copy of the data and the process checking it. process is declared after dir, so
// it is destroyed first. The destructor kills a process that is still running, and a moved-from
// run has a null process and skips that step.
struct CheckRun {
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> process;
    CheckRun(std::unique_ptr<QTemporaryDir> d) : dir(std::move(d)) {}
    CheckRun(CheckRun &&) = default;
    ~CheckRun()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
};

// Starts the check without waiting. Merged channels put the generator's error lines into
// readAll().
std::unique_ptr<QProcess> startCheck(const QString &dataDir)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(python());
    // -S: no site packages, which only slow the start.
    process->setArguments({QStringLiteral("-S"), generator(), QStringLiteral("--data"), dataDir,
                           QStringLiteral("--check")});
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start();
    return process;
}

} // namespace

// The unedited data must pass, so each failure below comes only from its own edit.
TEST(Generator, RealDataPasses)
{
    ASSERT_FALSE(python().isEmpty());
    const auto process = startCheck(catalogueDataDir());
    ASSERT_TRUE(process->waitForFinished(30000));
    EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();
}

TEST(Generator, EachCheckFires)
{
    // Set edits replace whole values, or add the key when it is absent. "key listed twice" needs
    // Replace because Set would overwrite the existing line. "broken JSON" drops the value's
    // opening quote, and only the file name is expected because the parse error text varies. Cases
    // for finished-translation rules first remove @status from each file involved.
    const Case cases[] = {
        // Same key set everywhere.
        {"missing key", {remove("fr.json", "actionCopy")}, "fr.json: actionCopy: missing"},
        {"unknown key", {set("de.json", "actionCopyAll", R"("Alles kopieren")")},
         "de.json: actionCopyAll: not in the key list"},
        // Placeholders.
        {"undeclared placeholder", {set("en.json", "errorWithDetail", R"("Error: {err}")")},
         "en.json: errorWithDetail: unknown placeholder {err}"},
        {"argument missing", {set("en.json", "restoreFailed", R"("Restore failed")")},
         "en.json: restoreFailed: placeholder {error} missing"},
        {"placeholder in a getter", {set("it.json", "actionCopy", R"("Copia {count}")")},
         "it.json: actionCopy: unknown placeholder {count}"},
        {"argument missing in one form",
         {set("es.json", "configExported", R"({"one": "{count} elemento exportado.", "other": "Exported {count} items to {server}."})")},
         "es.json: configExported: one: placeholder {server} missing"},
        {"stray brace", {set("nl.json", "actionCopy", R"("Kopi{eren")")},
         "nl.json: actionCopy: a brace that is not part of a placeholder"},
        {"parts out of order",
         {set("de.json", "wizardReadySummary",
              R"({"text": "{projects} und {agents} sind bereit.", "agents": {"one": "{agentCount} Agent", "other": "{agentCount} Agenten"}, "projects": {"one": "{projectCount} Projekt", "other": "{projectCount} Projekte"}})")},
         "de.json: wizardReadySummary: text: the parts must each appear once"},
        {"part uses the other count",
         {set("ko.json", "restoreBackupContents",
              R"({"text": "{agents} · {projects}", "agents": {"other": "에이전트 {projectCount}개"}, "projects": {"other": "프로젝트 {projectCount}개"}})")},
         "ko.json: restoreBackupContents: agents.other: unknown placeholder {projectCount}"},
        // Plural form sets.
        {"form missing",
         {set("pl.json", "jobCount", R"({"one": "{count} zadanie", "many": "{count} zadań", "other": "{count} zadania"})")},
         "pl.json: jobCount: plural form(s) few missing"},
        {"form not used", {set("ja.json", "jobCount", R"({"one": "{count} 件", "other": "{count} 件"})")},
         "ja.json: jobCount: plural form(s) one not used"},
        {"zero form missing",
         {set("ru.json", "settingsDeleteAllLogsDone",
              R"({"one": "{count}", "few": "{count}", "many": "{count}", "other": "{count}"})")},
         "ru.json: settingsDeleteAllLogsDone: plural form(s) zero missing"},
        {"plural given as one text", {set("pt.json", "jobCount", R"("{count} tarefas")")},
         "pt.json: jobCount: must be an object of plural forms"},
        // Fixed and equal texts.
        {"product name", {set("de.json", "appTitle", R"("Quorvane App")")},
         "de.json: appTitle: must be exactly 'Quorvane'"},
        {"select all", {set("fr.json", "transferSelectAll", R"("Sélectionner tout")")},
         "fr.json: transferSelectAll: must be exactly 'Tout sélectionner'"},
        {"given welcome", {set("ja.json", "wizardWelcome", R"("ようこそ Quorvane")")},
         "ja.json: wizardWelcome: must be exactly 'Quorvane へようこそ'"},
        {"welcome without the product", {set("it.json", "wizardWelcome", R"("Benvenuto")")},
         "it.json: wizardWelcome: must contain 'Quorvane'"},
        {"given skip", {set("fr.json", "wizardSkip", R"("Passer")")}, "fr.json: wizardSkip: must be exactly 'Ignorer'"},
        {"joiner",
         {set("es.json", "restoreBackupContents",
              R"({"text": "{agents}, {projects}", "agents": {"one": "{agentCount} agente", "other": "{agentCount} agentes"}, "projects": {"one": "{projectCount} proyecto", "other": "{projectCount} proyectos"}})")},
         "es.json: restoreBackupContents: text: must be exactly '{agents} · {projects}'"},
        {"equal to the overview title", {set("nl.json", "settingsPortForwards", R"("Poorten")")},
         "nl.json: settingsPortForwards: must be the same text as forwardsTitle"},
        {"equal to the settings tile", {set("ru.json", "logAgentPickerTitle", R"("Журналы")")},
         "ru.json: logAgentPickerTitle: must be the same text as settingsSessionLogs"},
        {"capitals", {set("de.json", "navProjectsHeader", R"("Projekte")")}, "de.json: navProjectsHeader: is written in capitals"},
        {"fixed one form",
         {set("fr.json", "settingsDeleteAllLogsDone",
              R"({"zero": "Aucun journal", "one": "{count} fichier supprimé", "other": "{count} fichiers supprimés"})")},
         "fr.json: settingsDeleteAllLogsDone: one: is a fixed text with the digit 1"},
        // Rules that only a finished translation can meet.
        {"one form with its count",
         {translated("ru.json"),
          set("ru.json", "settingsDeleteAllLogsDone",
              R"({"zero": "Нет журналов", "one": "Удалён 1 файл", "few": "Удалено {count} файла", "many": "Удалено {count} файлов", "other": "Удалено {count} файла"})")},
         "ru.json: settingsDeleteAllLogsDone: one: must hold {count}"},
        {"distinct words", {translated("es.json"), set("es.json", "actionDone", R"("Hecho")"), set("es.json", "statusDone", R"("Hecho")")},
         "es.json: actionDone: must differ from statusDone"},
        {"shared traditional text",
         {translated("zh.json"), translated("zh_Hant.json"), set("zh.json", "navAgents", R"("代理")"),
          set("zh_Hant.json", "navAgents", R"("代理人")")},
         "zh_Hant.json: navAgents: must be the same text as in zh"},
        // Typography.
        {"three full stops", {set("es.json", "generatingDeviceKeys", R"("Generando claves...")")},
         "es.json: generatingDeviceKeys: '...' written for '…'"},
        {"ellipsis where full stops belong", {set("it.json", "jobSummaryStarting", R"("Avvio…")")},
         "it.json: jobSummaryStarting: this text is written with three full stops"},
        {"em dash lost", {set("fr.json", "logViewerTitle", R"("{agentName} - Journaux")")},
         "fr.json: logViewerTitle: '—' appears 0 time(s), 1 in English"},
        {"arrow", {set("pl.json", "sortNameAsc", R"("Nazwa A -> Z")")}, "pl.json: sortNameAsc: '->' written for '→'"},
        {"quotes", {set("de.json", "projectDeleteBody", R"("„{name}“ löschen? Das kann nicht rückgängig gemacht werden.")")},
         "de.json: projectDeleteBody: straight double quote appears 0 time(s), 2 in English"},
        {"double blanks", {set("nl.json", "agentSectionScripts", R"("Scripts — optioneel")")},
         "nl.json: agentSectionScripts: the double blanks of the English text are lost"},
        // The files themselves.
        {"wrong language", {set("de.json", "@language", R"("fr")")}, R"(de.json: "@language" must be 'de')"},
        {"untranslated English", {set("en.json", "@status", R"("untranslated")")}, "en.json: English is the source"},
        {"key listed twice", {replace("pt.json", R"(  "actionCopy": )", R"(  "actionCopy": "Copiar",
  "actionCopy": )")},
         "pt.json: actionCopy: listed twice"},
        {"broken JSON", {replace("it.json", R"("actionCopy": ")", R"("actionCopy": )")}, "it.json:"},
        {"count of the wrong type",
         {replace("keys.json", R"([{"name": "count", "type": "int"}], "plural": "count")",
                  R"([{"name": "count", "type": "text"}], "plural": "count")")},
         "keys.json: agentPasteForwardsAdded: the plural count 'count' is not a whole-number parameter"},
    };

    // A few checks run at a time; each is a short process of its own.
    constexpr size_t batch = 6;
    // Cases run in batches of six: every process in a batch is started, then each is awaited in
    // turn. The runs vector ends with its batch, so a process left running is killed then.
    const size_t count = std::size(cases);
    for (size_t first = 0; first < count; first += batch) {
        std::vector<CheckRun> runs;
        // A failing ASSERT returns from the test, and the runs already started are killed by their
        // destructors.
        for (size_t i = first; i < std::min(count, first + batch); ++i) {
            CheckRun run(std::make_unique<QTemporaryDir>());
            ASSERT_TRUE(run.dir->isValid());
            ASSERT_TRUE(copyData(run.dir->path()));
            for (const Edit &edit : cases[i].edits)
                ASSERT_TRUE(apply(run.dir->path(), edit)) << cases[i].name << ": the edit does not fit the data";
            run.process = startCheck(run.dir->path());
            runs.push_back(std::move(run));
        }
        for (size_t i = 0; i < runs.size(); ++i) {
            // runs[i] belongs to cases[first + i], because runs are pushed in case order.
            const Case &c = cases[first + i];
            QProcess &process = *runs[i].process;
            ASSERT_TRUE(process.waitForFinished(30000)) << c.name;
            const QString output = QString::fromUtf8(process.readAll());
            // The faulty data must fail the check with a nonzero exit, and the output must name
            // the expected fault.
            EXPECT_NE(process.exitCode(), 0) << c.name << ": the faulty data passed";
            EXPECT_TRUE(output.contains(QString::fromUtf8(c.expected)))
                << c.name << ": expected \"" << c.expected << "\" in:\n" << output.toStdString();
        }
    }
}
