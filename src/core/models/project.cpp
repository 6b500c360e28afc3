/*
 * Converts a Project to and from its RecordMap form, replaces chosen fields in copyWith and
 * proposes a slug from a name. Reading throws through RecordReader for a missing name or date.
 * Writing sets each absent optional text as null, so toMap names every column except an unset id.
 */
#include "core/models/project.h"

namespace {
// An absent text becomes the null value, so the column is written rather than left out.
RecordValue orNull(const std::optional<QString> &text) { return text ? RecordValue(*text) : RecordValue(); }
} // namespace

Project Project::fromMap(const RecordMap &map) {
    const RecordReader in(map, QStringLiteral("Project"));
    Project project;
    project.id = in.optionalInteger(u"id");
    project.name = in.text(u"name");
    project.projectSlug = in.optionalText(u"project_slug");
    project.description = in.optionalText(u"description");
    project.projectDirectory = in.optionalText(u"project_directory");
    project.gitCloneUrl = in.optionalText(u"git_clone_url");
    // A null or missing status reads as "active".
    project.status = in.optionalText(u"status").value_or(QStringLiteral("active"));
    project.createdAt = in.timestamp(u"created_at");
    project.updatedAt = in.timestamp(u"updated_at");
    return project;
}

RecordMap Project::toMap() const {
    RecordMap map;
    if (id) {
        map.set(QStringLiteral("id"), *id);
    }
    map.set(QStringLiteral("name"), name);
    map.set(QStringLiteral("project_slug"), orNull(projectSlug));
    map.set(QStringLiteral("description"), orNull(description));
    map.set(QStringLiteral("project_directory"), orNull(projectDirectory));
    map.set(QStringLiteral("git_clone_url"), orNull(gitCloneUrl));
    map.set(QStringLiteral("status"), status);
    map.set(QStringLiteral("created_at"), createdAt.toString());
    map.set(QStringLiteral("updated_at"), updatedAt.toString());
    return map;
}

Project Project::copyWith(const ProjectChanges &changes) const {
    // Starts from a full copy, so status and createdAt, which ProjectChanges cannot name, keep
    // their values.
    Project copy = *this;
    if (changes.id) {
        copy.id = changes.id;
    }
    if (changes.name) {
        copy.name = *changes.name;
    }
    if (changes.projectSlug) {
        copy.projectSlug = changes.projectSlug;
    }
    if (changes.description) {
        copy.description = changes.description;
    }
    if (changes.projectDirectory) {
        copy.projectDirectory = changes.projectDirectory;
    }
    if (changes.gitCloneUrl) {
        copy.gitCloneUrl = changes.gitCloneUrl;
    }
    if (changes.updatedAt) {
        copy.updatedAt = *changes.updatedAt;
    }
    return copy;
}

QString Project::slugify(const QString &name) {
    const QString lowered = name.toLower().trimmed();
    QString slug;
    slug.reserve(lowered.size());
    // inRun is true right after a "_" was added, so a run such as " - " becomes a single "_".
    bool inRun = false;
    for (const QChar c : lowered) {
        // Only ASCII a-z and 0-9 are kept. Letters that toLower leaves outside that range, such as
        // "é", become part of a "_" run: "Café" gives "caf_" and then "caf".
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            slug += c;
            inRun = false;
        } else if (!inRun) {
            slug += QLatin1Char('_');
            inRun = true;
        }
    }
    // Cuts the "_" left at either end: "-x-" becomes "_x_" in the loop and "x" here.
    qsizetype begin = 0;
    qsizetype end = slug.size();
    while (begin < end && slug[begin] == QLatin1Char('_')) {
        ++begin;
    }
    while (end > begin && slug[end - 1] == QLatin1Char('_')) {
        --end;
    }
    return slug.mid(begin, end - begin);
}
