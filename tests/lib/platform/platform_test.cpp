#include "lib/platform/file_picker.h"
#include "lib/platform/speech_recognizer.h"
#include "lib/platform/url_opener.h"
#include "lib/platform/wake_lock.h"

#include "support/event_loop.h"
#include "support/fake_screensaver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class WakeLockOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-run-session did not start";
        service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), QStringLiteral("service")));
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), QStringLiteral("client")));
        ASSERT_TRUE(service->isConnected());
        ASSERT_TRUE(client->isConnected());
        ASSERT_TRUE(service->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        ASSERT_TRUE(service->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &fake,
                                            QDBusConnection::ExportAllSlots));
    }
    void TearDown() override {
        service.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    PrivateBus bus;
    FakeScreenSaver fake;
    std::unique_ptr<QDBusConnection> service;
    std::unique_ptr<QDBusConnection> client;
};

bool settle(WakeLock &lock) {
    return runUntil([&] { return lock.pendingCalls() == 0; });
}

} // namespace

TEST_F(WakeLockOnBus, EachOwnerHoldsItsOwnInhibition) {
    WakeLock lock(*client);
    lock.enable(QStringLiteral("session-a"));
    lock.enable(QStringLiteral("session-a"));
    lock.enable(QStringLiteral("session-b"));
    EXPECT_GT(lock.pendingCalls(), 0); // asynchronous: nothing waited for yet
    ASSERT_TRUE(settle(lock));
    EXPECT_EQ(fake.active.size(), 2);
    EXPECT_EQ(lock.heldCount(), 2);
    EXPECT_TRUE(fake.active.begin()->startsWith(QStringLiteral("Quorvane|")));

    lock.disable(QStringLiteral("session-a"));
    ASSERT_TRUE(settle(lock));
    EXPECT_EQ(fake.active.size(), 1);
    EXPECT_TRUE(lock.isEnabled(QStringLiteral("session-b")));
    EXPECT_FALSE(lock.isEnabled(QStringLiteral("session-a")));
    lock.disable(QStringLiteral("session-b"));
    lock.disable(QStringLiteral("never-enabled"));
    ASSERT_TRUE(settle(lock));
    EXPECT_TRUE(fake.active.isEmpty());
    EXPECT_EQ(fake.calls.count(QStringLiteral("Inhibit")), 2);
}

TEST_F(WakeLockOnBus, LettingGoBeforeTheAnswerGivesTheInhibitionBack) {
    WakeLock lock(*client);
    lock.enable(QStringLiteral("s"));
    lock.disable(QStringLiteral("s"));
    EXPECT_FALSE(lock.isEnabled(QStringLiteral("s")));
    ASSERT_TRUE(settle(lock));
    EXPECT_TRUE(fake.active.isEmpty());
    EXPECT_EQ(fake.calls.size(), 2);
    EXPECT_EQ(lock.heldCount(), 0);
}

TEST_F(WakeLockOnBus, AMissingServiceIsHarmless) {
    service->unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(runUntil([&] {
        return !client->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.ScreenSaver")).value();
    }));
    WakeLock lock(*client);
    lock.enable(QStringLiteral("s"));
    ASSERT_TRUE(settle(lock));
    EXPECT_EQ(lock.heldCount(), 0);
    EXPECT_TRUE(lock.isEnabled(QStringLiteral("s")));
    lock.disable(QStringLiteral("s"));
    EXPECT_FALSE(lock.isEnabled(QStringLiteral("s")));
}

TEST(WakeLock, WithoutABusItDoesNothing) {
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    WakeLock lock(none);
    lock.enable(QStringLiteral("s"));
    lock.enable(QStringLiteral("t"));
    EXPECT_EQ(lock.pendingCalls(), 0);
    EXPECT_TRUE(lock.isEnabled(QStringLiteral("s")));
    lock.disable(QStringLiteral("s"));
    EXPECT_FALSE(lock.isEnabled(QStringLiteral("s")));
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

TEST(UrlOpener, OnlyWebAddressesAreHandedOn) {
    QList<QUrl> opened;
    setUrlHandlerForTesting([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    const struct {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://example.com/repo", true},
        {"HTTP://example.com", true},
        {"ssh://git@example.com/repo.git", false},
        {"git@example.com:me/repo.git", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:a@example.com", false},
        {"https://", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(openUrl(QUrl(QString::fromUtf8(c.url))), c.opens) << c.url;
    }
    EXPECT_EQ(opened.size(), 2);
    setUrlHandlerForTesting({});
}

TEST(SpeechRecognizerTest, ReportsNotAvailable) {
    SpeechRecognizer &recognizer = SpeechRecognizer::instance();
    EXPECT_EQ(&recognizer, &SpeechRecognizer::instance());
    EXPECT_FALSE(await(recognizer.initialize()));
    EXPECT_FALSE(recognizer.isAvailable());
    EXPECT_TRUE(await(recognizer.locales()).isEmpty());
    bool called = false;
    QObject::connect(&recognizer, &SpeechRecognizer::resultReceived, [&](const QString &) { called = true; });
    EXPECT_FALSE(await(recognizer.listen(std::nullopt)));
    await(recognizer.stop());
    recognizer.cancel();
    EXPECT_FALSE(called);

    // A test's own recogniser takes the application's place until restored.
    SpeechRecognizer replacement;
    SpeechRecognizer::setInstanceForTesting(&replacement);
    EXPECT_EQ(&SpeechRecognizer::instance(), &replacement);
    SpeechRecognizer::setInstanceForTesting(nullptr);
    EXPECT_EQ(&SpeechRecognizer::instance(), &recognizer);
}

TEST(FilePicker, GivesThePickedFileOrNothing) {
    QTemporaryDir dir;
    QFile key(dir.filePath(QStringLiteral("id_test")));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    key.close();
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QWidget parent;
    parent.show();

    for (bool accept : {true, false}) {
        std::optional<PickedFile> result;
        auto run = [](QWidget *p, QString d, std::optional<PickedFile> *out) -> QCoro::Task<void> {
            *out = co_await pickFile(p, QStringLiteral("Key"), d);
        };
        run(&parent, dir.path(), &result);
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(runUntil([&] {
            dialog = parent.findChild<QFileDialog *>();
            return dialog && dialog->isVisible();
        }));
        if (accept) {
            dialog->selectFile(key.fileName());
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
        ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
        if (accept) {
            ASSERT_TRUE(result->picked());
            EXPECT_EQ(result->path, key.fileName());
            EXPECT_EQ(result->contents, QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
        } else {
            EXPECT_EQ(result->outcome, PickedFile::Outcome::cancelled);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Only regular files are read, without blocking on a FIFO or reading a device
// without end, and never past the limit.
TEST(FilePicker, ReadsOnlyRegularFilesUpToTheLimit) {
    QTemporaryDir dir;
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString unreadable = write(QStringLiteral("locked"), "x");
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    const bool root = ::geteuid() == 0;

    struct Case {
        QString path;
        qint64 limit;
        PickedFile::Outcome outcome;
        QByteArray contents;
    };
    const QList<Case> cases = {
        {write(QStringLiteral("exact"), QByteArray(16, 'a')), 16, PickedFile::Outcome::picked, QByteArray(16, 'a')},
        {write(QStringLiteral("over"), QByteArray(17, 'a')), 16, PickedFile::Outcome::tooLarge, {}},
        {write(QStringLiteral("empty"), {}), 16, PickedFile::Outcome::picked, {}},
        {QStringLiteral("/dev/zero"), 16, PickedFile::Outcome::unreadable, {}},
        {fifo, 16, PickedFile::Outcome::unreadable, {}},
        {dir.path(), 16, PickedFile::Outcome::unreadable, {}},
        {dir.filePath(QStringLiteral("missing")), 16, PickedFile::Outcome::unreadable, {}},
        {unreadable, 16, root ? PickedFile::Outcome::picked : PickedFile::Outcome::unreadable,
         root ? QByteArray("x") : QByteArray()},
    };
    for (const Case &c : cases) {
        const PickedFile result = readPickedFile(c.path, c.limit);
        EXPECT_EQ(result.outcome, c.outcome) << c.path.toStdString();
        EXPECT_EQ(result.contents, c.contents) << c.path.toStdString();
    }
}

