#include "lib/files/home_directory.h"

#include "lib/async/errors.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void setOrUnset(const char *name, const char *value) {
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

} // namespace

TEST(HomeDirectory, FromTheEnvironmentOrThePasswordDatabase) {
    TempHome home;
    const QString database = QFile::decodeName(::getpwuid(::getuid())->pw_dir);
    ASSERT_EQ(home_directory::fromPasswordDatabase(), database);
    struct Case {
        const char *home;
        QString counted;  // EmptyHome::CountsAsUnset
        QString asItIs;   // EmptyHome::UsedAsItIs
    };
    const Case cases[] = {
        {"/srv/someone", "/srv/someone", "/srv/someone"},
        {"", database, ""},
        {nullptr, database, database},
    };
    for (const Case &c : cases) {
        setOrUnset("HOME", c.home);
        EXPECT_EQ(home_directory::path(), c.counted) << (c.home ? c.home : "(unset)");
        EXPECT_EQ(home_directory::path(home_directory::EmptyHome::UsedAsItIs), c.asItIs)
            << (c.home ? c.home : "(unset)");
    }
}

TEST(HomeDirectory, StandardDirectoriesWithoutHome) {
    TempHome home;
    // With HOME the desktop's own locations hold.
    EXPECT_EQ(home_directory::configDirectory(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    EXPECT_EQ(home_directory::documentsDirectory(), home.documents());

    const QString database = home_directory::fromPasswordDatabase();
    ::unsetenv("HOME");
    struct Case {
        const char *xdg;
        QString config;
        QString data;
    };
    const Case cases[] = {
        {"/srv/xdg", "/srv/xdg", "/srv/xdg"},
        {"relative/xdg", database + "/.config", database + "/.local/share"}, // not absolute: ignored
        {nullptr, database + "/.config", database + "/.local/share"},
    };
    for (const Case &c : cases) {
        setOrUnset("XDG_CONFIG_HOME", c.xdg);
        setOrUnset("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(home_directory::configDirectory(), c.config) << (c.xdg ? c.xdg : "(unset)");
        EXPECT_EQ(home_directory::dataDirectory(), c.data) << (c.xdg ? c.xdg : "(unset)");
    }
    EXPECT_EQ(home_directory::documentsDirectory(), database + "/Documents");
}

TEST(HomeDirectory, NoHomeAnywhereIsAClearError) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a user the password database does not know";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("HOME");
        if (::setgid(54321) != 0 || ::setuid(54321) != 0 || ::getpwuid(54321) != nullptr) {
            ::_exit(2);
        }
        int clear = 0;
        for (auto *fn : {+[] { return home_directory::path(); }, +[] { return home_directory::configDirectory(); },
                         +[] { return home_directory::documentsDirectory(); }}) {
            try {
                fn();
            } catch (const Error &error) {
                clear += error.message() == QStringLiteral("Cannot find the home directory: HOME is not set and the "
                                                           "user has no home directory in the password database");
            }
        }
        ::_exit(clear == 3 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
