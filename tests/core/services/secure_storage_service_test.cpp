#include "core/services/secure_storage_service.h"

#include "lib/async/errors.h"
#include "support/event_loop.h"
#include "support/racing_writers.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SecureStorageServiceTest : public ::testing::Test {
protected:
    QString directory() const { return _home.file(".config/quorvane"); }
    QString credentials() const { return _home.file(".config/quorvane/credentials.json"); }
    QByteArray fileText() const {
        QFile file(credentials());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void putFile(const QByteArray &text, mode_t mode = 0600) const {
        QDir().mkpath(directory());
        QFile file(credentials());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        ::chmod(QFile::encodeName(credentials()).constData(), mode);
    }
    mode_t modeOf(const QString &path) const {
        struct stat info;
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    QStringList asideFiles() const {
        return QDir(directory()).entryList({"credentials.json.corrupt-*"}, QDir::Files | QDir::Hidden);
    }

    TempHome _home;
    SecureStorageService _storage;
};

TEST_F(SecureStorageServiceTest, ReadsCreateOnlyTheDirectoryAndWritesCreateAPrivateFile) {
    EXPECT_EQ(await(_storage.getSshPassword(7)), std::nullopt);
    EXPECT_TRUE(QFileInfo(directory()).isDir());
    EXPECT_EQ(modeOf(directory()), 0700u);
    EXPECT_FALSE(QFile::exists(credentials()));

    await(_storage.saveSshPassword(7, "pa\"ss\\wörd\n"));
    EXPECT_EQ(fileText(), R"({"ssh_password_7":"pa\"ss\\wörd\n"})");
    EXPECT_EQ(modeOf(credentials()), 0600u);
    EXPECT_EQ(await(_storage.getSshPassword(7)), "pa\"ss\\wörd\n");
    EXPECT_EQ(await(SecureStorageService().getSshPassword(7)), "pa\"ss\\wörd\n");  // no instance keeps state
}

TEST_F(SecureStorageServiceTest, KeysKeepTheOrderInWhichTheyWereFirstAdded) {
    await(_storage.saveSshPassword(2, "a"));
    await(_storage.saveSshPrivateKey(2, ""));
    await(_storage.saveDeviceRsaKeyPair("rsa-private", "rsa-public"));
    await(_storage.saveSshPassword(2, "b"));  // an update keeps its place
    EXPECT_EQ(fileText(), R"({"ssh_password_2":"b","ssh_private_key_2":"","device_rsa_private_key":"rsa-private",)"
                          R"("device_rsa_public_key":"rsa-public"})");

    await(_storage.deleteAgentCredentials(2));
    await(_storage.saveSshPassword(2, "c"));  // removed and added again: at the end
    EXPECT_EQ(fileText(),
              R"({"device_rsa_private_key":"rsa-private","device_rsa_public_key":"rsa-public","ssh_password_2":"c"})");

    await(_storage.saveDeviceEcdsaKeyPair("ec-private", "ec-public"));
    EXPECT_EQ(await(_storage.getDeviceRsaPrivateKey()), "rsa-private");
    EXPECT_EQ(await(_storage.getDeviceEcdsaPrivateKey()), "ec-private");
}

TEST_F(SecureStorageServiceTest, DeletingRewritesAndRestoresTheModeEvenWithNothingToDelete) {
    await(_storage.saveSshPassword(3, "keep"));
    await(_storage.saveSshPrivateKey(4, "key"));
    await(_storage.saveSshPassword(4, ""));
    ::chmod(QFile::encodeName(credentials()).constData(), 0644);

    await(_storage.deleteAgentCredentials(99));
    EXPECT_EQ(modeOf(credentials()), 0600u);
    EXPECT_EQ(fileText(), R"({"ssh_password_3":"keep","ssh_private_key_4":"key","ssh_password_4":""})");

    await(_storage.deleteAllAgentData(4));
    EXPECT_EQ(fileText(), R"({"ssh_password_3":"keep"})");
    EXPECT_EQ(await(_storage.getSshPrivateKey(4)), std::nullopt);
    EXPECT_EQ(await(_storage.getSshPassword(4)), std::nullopt);
}

TEST_F(SecureStorageServiceTest, ResolvesDeviceKeyMarkersExactly) {
    EXPECT_EQ(await(_storage.resolvePrivateKeyPem(SecureStorageService::deviceEcdsaKeyMarker)), std::nullopt);
    await(_storage.saveDeviceRsaKeyPair("RSA KEY", "pub"));
    await(_storage.saveDeviceEcdsaKeyPair("EC KEY", "pub"));
    EXPECT_EQ(await(_storage.resolvePrivateKeyPem(QStringLiteral("__uses_device_default_key_rsa__"))), "RSA KEY");
    EXPECT_EQ(await(_storage.resolvePrivateKeyPem(QStringLiteral("__uses_device_default_key_ecdsa__"))), "EC KEY");
    for (const QString &text : {QStringLiteral(" __uses_device_default_key_rsa__"),
                                QStringLiteral("__USES_DEVICE_DEFAULT_KEY_RSA__"), QString(""),
                                QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n")}) {
        EXPECT_EQ(await(_storage.resolvePrivateKeyPem(text)), text);
    }
    EXPECT_EQ(await(_storage.resolvePrivateKeyPem(std::nullopt)), std::nullopt);
}

TEST_F(SecureStorageServiceTest, AnUnusableFileReadsAsEmptyAndIsKeptAsideBeforeTheNextWrite) {
    std::string deep(200000, '[');
    const QByteArray cases[] = {
        "[]", "{\"ssh_password_1\":1}", "{\"a\":\"b\",\"c\":null}", "{\"a\":\"b\"", "", "\xff\xfe{}",
        "{\"a\":\"\xc3\x28\"}", QByteArray::fromStdString(deep), "{\"ssh_password_1\":\"x\"} trailing",
    };
    int n = 0;
    for (const QByteArray &text : cases) {
        putFile(text, 0644);
        EXPECT_EQ(await(_storage.getSshPassword(1)), std::nullopt) << text.left(40).toStdString();
        EXPECT_EQ(fileText(), text) << "a read must not write";
        EXPECT_TRUE(asideFiles().size() == n);

        await(_storage.saveSshPassword(5, "new"));
        EXPECT_EQ(fileText(), R"({"ssh_password_5":"new"})");
        ++n;
        const QStringList aside = asideFiles();
        ASSERT_EQ(aside.size(), n) << text.left(40).toStdString();
        QByteArray kept;
        for (const QString &name : aside) {
            QFile file(QDir(directory()).filePath(name));
            EXPECT_EQ(modeOf(file.fileName()), 0600u);
            if (file.open(QIODevice::ReadOnly) && file.readAll() == text) {
                kept = text;
            }
        }
        EXPECT_EQ(kept, text) << "the unusable content was kept";
        QFile::remove(credentials());
    }
}

TEST_F(SecureStorageServiceTest, DuplicateKeysAndOtherJsonFormsRead) {
    putFile(R"( { "ssh_password_1" : "first" , "device_rsa_private_key":"k", "ssh_password_1":"second" } )");
    EXPECT_EQ(await(_storage.getSshPassword(1)), "second");
    EXPECT_EQ(await(_storage.getDeviceRsaPrivateKey()), "k");
    putFile(R"({"ssh_password_1":"\u00e9\ud83d\ude00\/"})");
    EXPECT_EQ(await(_storage.getSshPassword(1)), QString::fromUtf8("é😀/"));
    await(_storage.saveSshPassword(2, "x"));
    EXPECT_EQ(fileText(), "{\"ssh_password_1\":\"é😀/\",\"ssh_password_2\":\"x\"}");
    EXPECT_TRUE(asideFiles().isEmpty());
}

TEST_F(SecureStorageServiceTest, FailuresOfTheFileSystemFailTheOperation) {
    // The configuration directory cannot be made: a file is in its way.
    QDir().mkpath(_home.file(".config"));
    QFile blocker(directory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        await(_storage.getSshPassword(1));
        ADD_FAILURE() << "read succeeded";
    } catch (const Error &error) {
        EXPECT_EQ(errorText(error), "Cannot create directory '" + directory() + "': Not a directory");
    }
    EXPECT_THROW(await(_storage.saveSshPassword(1, "x")), Error);
    QFile::remove(directory());

    // The file cannot be replaced: a directory with content is in its place.
    // Its content is moved aside with it, never lost.
    QDir().mkpath(credentials() + "/inside");
    await(_storage.saveSshPassword(1, "x"));
    EXPECT_EQ(fileText(), R"({"ssh_password_1":"x"})");
    EXPECT_EQ(asideFiles().size(), 0);
    EXPECT_EQ(QDir(directory()).entryList({"credentials.json.corrupt-*"}, QDir::Dirs).size(), 1);
}

TEST_F(SecureStorageServiceTest, HomeComesFromThePasswordDatabaseWhenUnset) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    // A child acting as "nobody" (home /nonexistent, which it cannot create)
    // without HOME: the store must look there, not in a shared place like /tmp.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("HOME");
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        try {
            await(SecureStorageService().saveSshPassword(1, "x"));
        } catch (const Error &error) {
            ::_exit(error.message() == "Cannot create directory '/nonexistent': Permission denied" ? 0 : 3);
        }
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The secrets the writer below stores, each write a new one.
constexpr const char *kSecretMark = "hunter2-secret-";

} // namespace

// The writer half of the crash test below: stores agent 7's password and key
// over and over until it is killed; skipped when run on its own.
TEST(SecureStorageWriter, SavesUntilKilled) {
    if (qEnvironmentVariable("SECURE_STORAGE_WRITER") != QLatin1String("1")) {
        GTEST_SKIP() << "run by SecureStorageServiceTest.AWriterKilledAtAnyMomentLeavesNoCopyOfADeletedSecret";
    }
    SecureStorageService storage;
    for (quint64 n = 0;; ++n) {
        const QString secret = QString::fromLatin1(kSecretMark) + QString::number(n);
        try {
            await(storage.saveSshPassword(7, secret));
            // A key of some size, so that a write takes a while.
            await(storage.saveSshPrivateKey(7, secret + QString(20000, u'k')));
        } catch (const Error &error) {
            std::fprintf(stderr, "writer failed: %s\n", qPrintable(error.message()));
            std::_Exit(3);
        }
        if (n == 0) {
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
        }
    }
}

namespace {

// A writer killed at random moments many times: the file always reads, and
// once the agent's credentials are deleted no file under the directory holds
// any of its secrets, and nothing is left but the credentials file.
TEST_F(SecureStorageServiceTest, AWriterKilledAtAnyMomentLeavesNoCopyOfADeletedSecret) {
    await(_storage.saveSshPassword(8, "other agent"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SECURE_STORAGE_WRITER"), QStringLiteral("1"));
    for (int round = 0; round < 40; ++round) {
        QProcess writer;
        writer.setProcessEnvironment(env);
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=SecureStorageWriter.SavesUntilKilled")});
        ASSERT_TRUE(writer.waitForStarted(60000));
        while (!writer.readAllStandardOutput().contains("writing")) {
            ASSERT_TRUE(writer.waitForReadyRead(60000)) << "the writer ended in round " << round;
        }
        ::usleep(QRandomGenerator::global()->bounded(20000));
        ASSERT_FALSE(writer.waitForFinished(0)) << "a write failed in round " << round;
        writer.kill();
        writer.waitForFinished(-1);
        ASSERT_TRUE(await(_storage.getSshPassword(7)).has_value()) << "round " << round;
    }

    await(_storage.deleteAgentCredentials(7));
    EXPECT_EQ(await(_storage.getSshPassword(8)), "other agent");
    QStringList holding;
    QStringList files;
    QDirIterator it(_home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        files << QDir(_home.path()).relativeFilePath(file);
        QFile f(file);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(kSecretMark)) {
            holding << files.back();
        }
    }
    EXPECT_EQ(holding, QStringList());
    EXPECT_EQ(files, QStringList{".config/quorvane/credentials.json"});
}

} // namespace


namespace {

constexpr int kRacingRounds = 150;

} // namespace

// The writer half of the race below: saves a password for each of its own
// agents, one write each; skipped when run on its own.
TEST(SecureStorageRacer, SavesItsShare) {
    const int share = racing_writers::share();
    if (share < 0) {
        GTEST_SKIP() << "run by SecureStorageServiceTest.WritersOfTwoProcessesKeepEveryEntry";
    }
    racing_writers::waitForTheStart();
    SecureStorageService storage;
    for (int n = 0; n < kRacingRounds; ++n) {
        const qint64 agent = share * 1000 + n;
        await(storage.saveSshPassword(agent, QStringLiteral("password of %1").arg(agent)));
    }
}

namespace {

// Two copies of the application on one home saving at the same time: no write
// of one drops an entry that the other wrote.
TEST_F(SecureStorageServiceTest, WritersOfTwoProcessesKeepEveryEntry) {
    await(_storage.saveDeviceRsaKeyPair("rsa-private", "rsa-public"));
    racing_writers::run(QStringLiteral("SecureStorageRacer.SavesItsShare"), 2);
    QStringList missing;
    for (int share = 0; share < 2; ++share) {
        for (int n = 0; n < kRacingRounds; ++n) {
            const qint64 agent = share * 1000 + n;
            if (await(_storage.getSshPassword(agent)) != QStringLiteral("password of %1").arg(agent)) {
                missing << QString::number(agent);
            }
        }
    }
    EXPECT_EQ(missing.join(u' ').toStdString(), "");
    EXPECT_EQ(await(_storage.getDeviceRsaPrivateKey()), "rsa-private");
    EXPECT_EQ(modeOf(credentials()), 0600u);
}

// A file that cannot be read is reported once, when a write moves it aside,
// with the name it is kept under.
TEST_F(SecureStorageServiceTest, MovingAnUnusableFileAsideIsReportedOnceWithItsNewName) {
    QStringList reported;
    QObject listener;
    QObject::connect(&CredentialsFileEvents::instance(), &CredentialsFileEvents::movedAside, &listener,
                     [&reported](const QString &keptAs) { reported << keptAs; });
    putFile("{\"ssh_password_1\":");
    EXPECT_EQ(await(_storage.getSshPassword(1)), std::nullopt);
    EXPECT_EQ(reported, QStringList());
    await(_storage.saveSshPassword(2, "x"));
    await(_storage.saveSshPassword(3, "y"));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(QStringList{QFileInfo(reported.first()).fileName()}, asideFiles());
    QFile kept(reported.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "{\"ssh_password_1\":");
}

} // namespace
