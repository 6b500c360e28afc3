/*
 * Pure decision functions behind the project screens: proposing and checking project IDs, seeding
 * the custom order, building a card's meta line, turning typed fields into a Project, detecting a
 * session key change, building a new job and matching a dictation locale. They share no state.
 * blankAsAbsent and cutSlug are local helpers that the project builders and the ID proposal rely
 * on.
 */
#include "features/projects/projects_model.h"

#include "core/models/text_rules.h"
#include "l10n/app_localizations.h"
#include "shared/format.h"

#include <algorithm>

namespace {

// Trims first, so text made only of spaces becomes absent and a kept value never has surrounding
// whitespace, e.g. "  x " gives "x".
std::optional<QString> blankAsAbsent(const QString &text) {
    QString trimmed = trimText(text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// `base` cut to `bytes` (the slug is ASCII) without a trailing "_".
QString cutSlug(QString base, qsizetype bytes) {
    // The length is clamped at zero, so a negative budget empties the text; then every trailing
    // "_" goes, e.g. "my_project" cut to 3 gives "my_" and then "my".
    base.truncate(std::max<qsizetype>(0, bytes));
    while (base.endsWith(QLatin1Char('_'))) {
        base.chop(1);
    }
    return base;
}

} // namespace

QString proposeProjectSlug(const QString &name, const QSet<QString> &takenSlugs) {
    QString base = Project::slugify(name);
    // The fallback still goes through the same cut and the same uniqueness check as a slugified
    // name.
    if (base.isEmpty()) {
        base = QStringLiteral("project");
    }
    base = cutSlug(base, kMaxProjectSlugBytes);
    if (!takenSlugs.contains(base)) {
        return base;
    }
    // The loop has no upper bound; it ends because takenSlugs is finite. Example: base "app" with
    // "app" and "app_2" taken returns "app_3"; a 40-byte base with "_2" is first cut to 38 bytes.
    // suffix.size() counts characters, which equal bytes here because the suffix is ASCII.
    for (int n = 2;; ++n) {
        const QString suffix = QStringLiteral("_%1").arg(n);
        const QString candidate = cutSlug(base, kMaxProjectSlugBytes - suffix.size()) + suffix;
        if (!takenSlugs.contains(candidate)) {
            return candidate;
        }
    }
}

ProjectIdProblem checkProjectId(const QString &trimmedId, const QSet<QString> &otherSlugs) {
    if (trimmedId.isEmpty()) {
        return ProjectIdProblem::none;
    }
    const bool badCharacter = std::any_of(trimmedId.cbegin(), trimmedId.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
    // The length is counted in UTF-8 bytes, not characters, so twenty two-byte characters already
    // reach the 40-byte limit.
    if (badCharacter || trimmedId.toUtf8().size() > kMaxProjectSlugBytes) {
        return ProjectIdProblem::invalid;
    }
    // The format check comes first, so an ID that is both malformed and taken reports invalid.
    if (otherSlugs.contains(trimmedId)) {
        return ProjectIdProblem::taken;
    }
    return ProjectIdProblem::none;
}

QSet<QString> projectSlugs(const QList<Project> &projects, std::optional<qint64> exceptId) {
    QSet<QString> slugs;
    for (const Project &project : projects) {
        // Without exceptId every project is kept; a project whose id is absent is never skipped by
        // this test.
        if (exceptId && project.id == exceptId) {
            continue;
        }
        // Absent and empty IDs are both left out, so the set never holds an empty string.
        if (project.projectSlug && !project.projectSlug->isEmpty()) {
            slugs.insert(*project.projectSlug);
        }
    }
    return slugs;
}

std::optional<QList<qint64>> seedCustomOrder(ProjectSort chosen, ProjectSort previous,
                                             const QList<qint64> &storedOrder,
                                             const std::optional<QList<Project>> &loaded,
                                             const QHash<qint64, Timestamp> &lastConnected) {
    // Returns nothing when another sort is chosen or a custom order is already stored, so a stored
    // order is never overwritten here.
    if (chosen != ProjectSort::custom || !storedOrder.isEmpty()) {
        return std::nullopt;
    }
    QList<qint64> ids;
    // With no projects loaded the result is an empty list, which is still a value the caller
    // stores.
    if (loaded) {
        // The previous sort is applied with an empty custom order; projects without an id are
        // dropped from the seed.
        for (const Project &project : sortProjectList(*loaded, previous, {}, lastConnected)) {
            if (project.id) {
                ids.append(*project.id);
            }
        }
    }
    return ids;
}

QString projectMetaLine(const AppL10n &l10n, std::optional<qsizetype> jobCount, const Timestamp &updatedAt,
                        const Timestamp &now) {
    QStringList parts;
    // An unknown count or a count of 0 leaves only the age, e.g. 3 jobs gives the job count text,
    // " · ", then the relative age.
    if (jobCount && *jobCount >= 1) {
        parts.append(l10n.jobCount(*jobCount));
    }
    parts.append(l10n.updatedRelative(formatRelativeTime(l10n, updatedAt, now)));
    return parts.join(QStringLiteral(" · "));
}

bool hasInfoCard(const Project &project) {
    // Presence alone counts, even of an empty string; projects built by editedProject or
    // newProject never hold one, since blanks become absent.
    return project.projectSlug || project.description || project.projectDirectory || project.gitCloneUrl;
}

std::optional<QUrl> gitUrlToOpen(const QString &text) {
    // A bare path such as "/srv/repo" parses but has no scheme, so it yields nothing as well.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

ProjectFields fieldsOf(const Project &project) {
    return ProjectFields{
        project.name,
        project.projectSlug.value_or(QString()),
        project.description.value_or(QString()),
        project.projectDirectory.value_or(QString()),
        project.gitCloneUrl.value_or(QString()),
    };
}

// Built from a default Project, so any member not assigned here takes its default instead of the
// original's value.
Project editedProject(const Project &original, const ProjectFields &fields, const Timestamp &now) {
    Project project;
    project.id = original.id;
    project.name = trimText(fields.name);
    project.projectSlug = blankAsAbsent(fields.projectSlug);
    project.description = blankAsAbsent(fields.description);
    project.projectDirectory = blankAsAbsent(fields.projectDirectory);
    project.gitCloneUrl = blankAsAbsent(fields.gitCloneUrl);
    project.status = original.status;
    project.createdAt = original.createdAt;
    project.updatedAt = now;
    return project;
}

// No id is set; the project has none until it is stored.
Project newProject(const ProjectFields &fields, const Timestamp &now) {
    Project project;
    project.name = trimText(fields.name);
    project.projectSlug = blankAsAbsent(fields.projectSlug);
    project.description = blankAsAbsent(fields.description);
    project.projectDirectory = blankAsAbsent(fields.projectDirectory);
    project.gitCloneUrl = blankAsAbsent(fields.gitCloneUrl);
    project.status = QStringLiteral("active");
    project.createdAt = now;
    project.updatedAt = now;
    return project;
}

// An absent or empty old ID never had a key of its own, so nothing changes. Otherwise any
// difference counts: "a" to "a" is false, "a" to absent (deletion) or to "b" is true.
bool sessionKeyChanges(const std::optional<QString> &oldSlug, const std::optional<QString> &newSlug) {
    if (!oldSlug || oldSlug->isEmpty()) {
        return false;
    }
    return oldSlug != newSlug;
}

Job newProjectJob(qint64 agentId, qint64 projectId, const Timestamp &now) {
    Job job;
    job.agentId = agentId;
    job.projectId = projectId;
    job.status = QStringLiteral("idle");
    job.summary = QStringLiteral("Starting...");
    job.startedAt = now;
    job.updatedAt = now;
    return job;
}

QString agentRowSubtitle(const Agent &agent) { return agent.displayType() + QStringLiteral(" • ") + agent.host; }

QString jobRowAgentName(const Job &job) {
    if (job.agentName) {
        return *job.agentName;
    }
    // The fallback names the agent by its number, e.g. "Agent #7" for agentId 7.
    return QStringLiteral("Agent #%1").arg(job.agentId);
}

std::optional<QString> sttLocaleId(const QString &languageTag, const QStringList &recognizerLocales) {
    // The first pass matches after normalising both sides, so "en-US" finds "en_US"; the second
    // pass matches the language only, so "en-GB" with only "en_US" listed returns "en_US".
    const QString tag = languageTag.toLower();
    for (const QString &id : recognizerLocales) {
        if (QString(id).replace(QLatin1Char('_'), QLatin1Char('-')).toLower() == tag) {
            return id;
        }
    }
    const QString language = tag.section(QLatin1Char('-'), 0, 0);
    if (!language.isEmpty()) {
        for (const QString &id : recognizerLocales) {
            if (id.toLower().startsWith(language)) {
                return id;
            }
        }
    }
    return std::nullopt;
}
