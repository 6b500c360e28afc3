#include "core/services/session_command.h"
#include "lib/files/shell_quoting.h"

#include <gtest/gtest.h>

namespace {

Agent agentNamed(const QString &name, std::optional<QString> screenName = std::nullopt) {
    Agent agent;
    agent.name = name;
    agent.agentType = QStringLiteral("custom");
    agent.host = QStringLiteral("h");
    agent.username = QStringLiteral("u");
    agent.screenName = std::move(screenName);
    return agent;
}

const QString pathPart = QStringLiteral("export PATH=\"/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:$PATH\"; ");

QString viewerPart(const QString &keyd) {
    return QStringLiteral("mkdir -p \"$HOME/.quorvane\"; export VELMAST_VIEWER=\"${VELMAST_VIEWER:-$HOME/.quorvane/") +
           keyd + QStringLiteral(".html}\"; ");
}

QString tmuxPart(const QString &keyq, const QString &names, const QString &toolq) {
    QString exports;
    for (const QString &name : names.split(QLatin1Char(' '))) {
        exports += QStringLiteral(" %1 \"${%1+x}\" \"$%1\"").arg(name);
    }
    return QStringLiteral("tmux new-session -A -s ") + keyq +
           QStringLiteral(" \"$(q() { while [ $# -gt 0 ]; do if [ -n \"$2\" ]; then v=$3 r=; while :; do case $v in "
                          "(*\\'*) r=$r${v%%\\'*}\\'\\\\\\'\\'; v=${v#*\\'};; (*) break;; esac; done; printf "
                          "\"export %s='%s%s'; \" \"$1\" \"$r\" \"$v\"; fi; shift 3; done; }; q") +
           exports + QStringLiteral(")\"") + toolq;
}

QString screenPart(const QString &keyq, const QString &termType, const QString &tool) {
    return QStringLiteral("sid=$(screen -ls 2>/dev/null | SESSION_KEY=") + keyq +
           QStringLiteral(" awk 'BEGIN { FS = \"\\t\" } { id = $2; i = index(id, \".\"); if (i > 0 && substr(id, i + "
                          "1) == ENVIRON[\"SESSION_KEY\"]) { print id; exit } }'); if [ -n \"$sid\" ]; then exec "
                          "screen -x \"$sid\"; else exec screen -T ") +
           termType + QStringLiteral(" -S ") + keyq + QLatin1Char(' ') + tool + QStringLiteral("; fi");
}

} // namespace

TEST(SessionKey, FromScreenNameOrCleanedNameAndSlug) {
    struct Case {
        const char *name;
        std::optional<const char *> screenName;
        std::optional<const char *> slug;
        const char *key;
    } cases[] = {
        {"Build Box", std::nullopt, std::nullopt, "Build_Box"},
        {"Build Box", std::nullopt, "api", "Build_Box-api"},
        {"My Agent (x)", std::nullopt, std::nullopt, "My_Agent__x_"},
        {"My Agent (x)", std::nullopt, "web", "My_Agent__x_-web"},
        {"  Build Box  ", "   ", "", "Build_Box"},
        {"Build Box", "  box one  ", "api", "box one-api"},
        {"a.b/c:d", std::nullopt, " raw slug ", "a_b_c_d- raw slug "},
        {"Ünï-co_de", std::nullopt, std::nullopt, "_n_-co_de"},
        {"x😀", std::nullopt, std::nullopt, "x__"}, // one "_" per UTF-16 unit
        {"", std::nullopt, "s", "-s"},
    };
    for (const auto &c : cases) {
        const Agent agent = agentNamed(QString::fromUtf8(c.name),
                                       c.screenName ? std::optional(QString::fromUtf8(*c.screenName)) : std::nullopt);
        const auto slug = c.slug ? std::optional(QString::fromUtf8(*c.slug)) : std::nullopt;
        EXPECT_EQ(effectiveScreenName(agent, slug), QString::fromUtf8(c.key)) << c.name;
    }
}

TEST(ShellQuoting, BothForms) {
    EXPECT_EQ(shellEscape(u"it's"), QStringLiteral("it'\\''s"));
    EXPECT_EQ(shellQuote(u"it's"), QStringLiteral("'it'\\''s'"));
    EXPECT_EQ(shellQuote(u""), QStringLiteral("''"));
    EXPECT_EQ(shellEscape(u"$x \"y\" `z` \\ }"), QStringLiteral("$x \"y\" `z` \\ }"));
    EXPECT_EQ(shellEscapeDoubleQuoted(u"a\\b\"c$d`e}f'g{h"), QStringLiteral("a\\\\b\\\"c\\$d\\`e\\}f'g{h"));
    EXPECT_EQ(shellEscapeInDefault(u"a\\b\"c$d`e}f'g{h"), QStringLiteral("a\\\\b\\\"c\\$d\\`e\\}f\"'\"g{h"));
}

TEST(SessionCommand, LegacyColourOnlyWithScreen) {
    Agent agent = agentNamed(QStringLiteral("a"));
    agent.legacyScreenColorFix = true;
    for (auto [manager, legacy] : {std::pair{"screen", true}, {"anything", true}, {"tmux", false}, {"none", false}}) {
        agent.sessionManager = QString::fromUtf8(manager);
        EXPECT_EQ(legacyColorMode(agent), legacy) << manager;
    }
    agent.legacyScreenColorFix = false;
    agent.sessionManager = QStringLiteral("screen");
    EXPECT_FALSE(legacyColorMode(agent));
}

TEST(SessionCommand, GoldenCommandLines) {
    // tmux, nothing set, no project.
    Agent tmux = agentNamed(QStringLiteral("Build Box"));
    tmux.sessionManager = QStringLiteral("tmux");
    const QString tmuxLine = pathPart + QStringLiteral("cd \"$HOME\"; export COLORTERM=truecolor; ") +
                             viewerPart(QStringLiteral("Build_Box")) +
                             tmuxPart(QStringLiteral("'Build_Box'"), QStringLiteral("PATH COLORTERM VELMAST_VIEWER"),
                                      QStringLiteral("'bash'"));
    EXPECT_EQ(buildSessionCommand(tmux, std::nullopt, std::nullopt), tmuxLine);
    EXPECT_EQ(buildSessionCommand(tmux, QStringLiteral("   "), QString()), tmuxLine);
    // The legacy flag changes nothing with tmux.
    tmux.legacyScreenColorFix = true;
    EXPECT_EQ(buildSessionCommand(tmux, std::nullopt, std::nullopt), tmuxLine);

    // tmux with environment lines (their names are carried into the session, TERM is not) and a "#" in the key.
    tmux.screenName = QStringLiteral("dev#1");
    tmux.envVars = QStringLiteral("TERM=xterm-256color\nA=1\nCOLORTERM=24bit\n  \nB\n-n C=3\nA=2");
    tmux.tool = QStringLiteral(" claude 'x' ");
    EXPECT_EQ(buildSessionCommand(tmux, QStringLiteral(" src/app "), QStringLiteral("web")),
              pathPart + QStringLiteral("cd -- 'src/app'; export COLORTERM=truecolor; export TERM=xterm-256color; "
                                        "export A=1; export COLORTERM=24bit; export B; export -n C=3; export A=2; ") +
                  viewerPart(QStringLiteral("dev#1-web")) +
                  tmuxPart(QStringLiteral("'dev##1-web'"), QStringLiteral("PATH COLORTERM A B VELMAST_VIEWER"),
                           QStringLiteral("'claude '\\''x'\\'''")));

    // screen with a directory, environment lines and a start script.
    Agent screen = agentNamed(QStringLiteral("Build Box"));
    screen.envVars = QStringLiteral("\n   \n  A=1  \nLANG=de_DE.UTF-8\r");
    screen.startScript = QStringLiteral("source ~/.profile");
    screen.tool = QStringLiteral("aider --yes");
    EXPECT_EQ(buildSessionCommand(screen, QStringLiteral("it's"), QStringLiteral("api")),
              pathPart + QStringLiteral("cd -- 'it'\\''s'; export COLORTERM=truecolor; export A=1; "
                                        "export LANG=de_DE.UTF-8; source ~/.profile; ") +
                  viewerPart(QStringLiteral("Build_Box-api")) +
                  screenPart(QStringLiteral("'Build_Box-api'"), QStringLiteral("xterm-256color"),
                             QStringLiteral("aider --yes")));

    // Legacy colours: no COLORTERM, screen's own terminal type. An unknown manager means screen.
    screen = agentNamed(QStringLiteral("b"), QStringLiteral("k\"$`\\}'"));
    screen.legacyScreenColorFix = true;
    screen.sessionManager = QStringLiteral("byobu");
    screen.startScript = QStringLiteral(" ");
    EXPECT_EQ(buildSessionCommand(screen, std::nullopt, std::nullopt),
              pathPart + QStringLiteral("cd \"$HOME\";  ; ") + viewerPart(QStringLiteral("k\\\"\\$\\`\\\\\\}\"'\"")) +
                  screenPart(QStringLiteral("'k\"$`\\}'\\'''"), QStringLiteral("screen-256color"),
                             QStringLiteral("bash")));

    // No session manager: the tool alone; the legacy flag changes nothing.
    Agent none = agentNamed(QStringLiteral("n"));
    none.sessionManager = QStringLiteral("none");
    none.legacyScreenColorFix = true;
    none.tool = QStringLiteral("  ");
    EXPECT_EQ(buildSessionCommand(none, QStringLiteral("~/x"), QStringLiteral("p")),
              pathPart + QStringLiteral("cd -- \"$HOME\"'/x'; export COLORTERM=truecolor; ") +
                  viewerPart(QStringLiteral("n-p")) + QStringLiteral("bash"));
    EXPECT_EQ(buildPreamble(none, QStringLiteral("~/x"), true), pathPart + QStringLiteral("cd -- \"$HOME\"'/x'; "));
    EXPECT_EQ(buildPreamble(none, QStringLiteral("~x"), true), pathPart + QStringLiteral("cd -- '~x'; "));
}

TEST(SessionCommand, ProvisioningCommands) {
    EXPECT_EQ(directoryTestCommand(QStringLiteral("it's")), QStringLiteral("test -d 'it'\\''s' && echo yes || echo no"));
    EXPECT_EQ(directoryTestCommand(QStringLiteral("~")), QStringLiteral("test -d \"$HOME\" && echo yes || echo no"));
    EXPECT_EQ(directoryCreateCommand(QStringLiteral("~/it's")), QStringLiteral("mkdir -p -- \"$HOME\"'/it'\\''s' 2>&1"));
    EXPECT_EQ(directoryCreateCommand(QStringLiteral("~user/a")), QStringLiteral("mkdir -p -- '~user/a' 2>&1"));
    EXPECT_EQ(directoryCreateCommand(QStringLiteral("it's")), QStringLiteral("mkdir -p -- 'it'\\''s' 2>&1"));
    EXPECT_EQ(cloneCommand(QStringLiteral("projects/it's"), QStringLiteral("git@host:a'b.git")),
              QStringLiteral("mkdir -p -- 'projects' && GIT_TERMINAL_PROMPT=0 git clone -- 'git@host:a'\\''b.git' "
                             "'projects/it'\\''s' 2>&1"));
    for (auto [directory, parent] : {std::pair{"projects/app", "projects"}, {"app", "."}, {"/app", "."},
                                     {"/srv/app", "/srv"}, {"a/b/c", "a/b"}, {"~/x", "~"}, {"a/", "a"}}) {
        EXPECT_EQ(cloneParentDirectory(QString::fromUtf8(directory)), QString::fromUtf8(parent)) << directory;
    }
}
