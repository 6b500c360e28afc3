#pragma once

#include "core/models/agent.h"
#include "core/models/job.h"
#include "core/models/project.h"
#include "core/models/timestamp.h"
#include "core/providers/list_sort.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class AppL10n;

// The decisions of the project screens (sidebar, list, detail, new project
// sheet), as plain functions the tests drive without widgets.

// The longest project ID, in UTF-8 bytes. The ID becomes part of the session
// key, which names a screen session ("agent-<id>"): screen refuses names over
// 80 bytes, so the agent's part needs room too.
inline constexpr int kMaxProjectSlugBytes = 40;

// The ID the new project sheet proposes for a name: Project::slugify of the
// name, "project" when that is empty, cut to kMaxProjectSlugBytes without a
// trailing "_", and, when another project already has it, the first of
// "_2", "_3"… that is free (the base cut further so the whole stays within
// the limit). An empty ID would share the agent's session without a project;
// a taken one another project's session.
QString proposeProjectSlug(const QString &name, const QSet<QString> &takenSlugs);

enum class ProjectIdProblem {
    none,
    invalid, // a "/", a control character (below U+0020 or U+007F) or over kMaxProjectSlugBytes
    taken,   // another project has the same ID
};
// Checks a trimmed ID before it is stored; a blank ID (stored as absent) is
// always fine. `otherSlugs` are the IDs of every other project.
ProjectIdProblem checkProjectId(const QString &trimmedId, const QSet<QString> &otherSlugs);
// The IDs of `projects` except the one with `exceptId`.
QSet<QString> projectSlugs(const QList<Project> &projects, std::optional<qint64> exceptId = std::nullopt);

// The custom order to store when the user chooses `chosen`: when it is
// custom and the stored order is empty, the loaded projects in the order of
// `previous` (the sort in force before the choice); otherwise nothing.
std::optional<QList<qint64>> seedCustomOrder(ProjectSort chosen, ProjectSort previous,
                                             const QList<qint64> &storedOrder,
                                             const std::optional<QList<Project>> &loaded,
                                             const QHash<qint64, Timestamp> &lastConnected);

// The meta line of a project card: jobCount (only once the count is known and
// at least 1), then updatedRelative, joined by " · ".
QString projectMetaLine(const AppL10n &l10n, std::optional<qsizetype> jobCount, const Timestamp &updatedAt,
                        const Timestamp &now);

// True when the detail page shows the info card: the project has an ID, a
// description, a directory or a git URL.
bool hasInfoCard(const Project &project);

// The URL a click on the git clone URL hands to the URL opener: the text
// when it parses as a URL with a scheme; nothing otherwise (the scp-like
// "git@host:path" form has none).
std::optional<QUrl> gitUrlToOpen(const QString &text);

// The five fields of the edit dialog and the new project sheet, as typed.
struct ProjectFields {
    QString name;
    QString projectSlug;
    QString description;
    QString projectDirectory;
    QString gitCloneUrl;
};
// The fields of a project (an absent value as empty text).
ProjectFields fieldsOf(const Project &project);
// The project the edit dialog saves: every field trimmed, the name stored
// also when empty, a blank optional field absent (clearing the old value);
// id, status and creation time kept; updated now. Built directly, since
// copyWith never clears.
Project editedProject(const Project &original, const ProjectFields &fields, const Timestamp &now);
// The project the new project sheet creates: trimmed fields, blanks absent,
// status "active", created and updated now.
Project newProject(const ProjectFields &fields, const Timestamp &now);

// Whether a change of a project's ID (or its deletion, with `newSlug`
// absent) leaves its sessions under a key no screen computes any more: the
// old ID was not blank and differs from the new one.
bool sessionKeyChanges(const std::optional<QString> &oldSlug, const std::optional<QString> &newSlug);

// The job the start-job dialog inserts: idle, "Starting...", started and
// updated now.
Job newProjectJob(qint64 agentId, qint64 projectId, const Timestamp &now);
// The second line of an agent row in the start-job dialog.
QString agentRowSubtitle(const Agent &agent);
// The name a job row shows: the joined agent name, else "Agent #<id>".
QString jobRowAgentName(const Job &job);

// The recogniser locale for dictation: the first whose identifier, with "_"
// as "-" and lower-cased, equals the interface's language tag (lower case);
// else the first whose lower-cased identifier begins with the tag's language
// (the part before the first "-"); else none (the recogniser's default). The
// identifier is given as the recogniser listed it.
std::optional<QString> sttLocaleId(const QString &languageTag, const QStringList &recognizerLocales);
