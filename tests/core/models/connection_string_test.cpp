/*
 * Tests ConnectionString::parse, which reads a pasted ssh destination or command line into a
 * ParsedConnection of optional host, port and user plus a list of port forwards, or yields
 * nothing. A table of cases pins exact results. A seeded random paste check requires every result
 * to be usable as it stands. Command lines built from random parts must give those parts back.
 */
#include "core/models/connection_string.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

// Lets gtest print a ParsedConnection on a failed comparison, through its toString text.
void PrintTo(const ParsedConnection &parsed, std::ostream *out) { *out << parsed.toString().toStdString(); }

namespace {

using D = PortForwardDirection;

// An expected value of nullopt means the text must give no result at all.
struct Case {
    const char16_t *text;
    std::optional<ParsedConnection> expected;
};

// Builds an expected result from just the fields given, leaving the rest empty.
ParsedConnection conn(std::optional<QString> host, std::optional<int> port = std::nullopt,
                      std::optional<QString> user = std::nullopt, QList<PortForward> forwards = {}) {
    return ParsedConnection{.host = host, .port = port, .username = user, .forwards = forwards};
}

TEST(ConnectionStringTest, ReadsPastedDestinationsAndCommandLines) {
    // Forwards written without a bind address hold an empty one.
    const PortForward l8080(D::local, "", 8080, "localhost", 80);
    const PortForward r9000(D::remote, "", 9000, "127.0.0.1", 9000);
    // Among the cases: a bracketed IPv6 address with port 99999 keeps its host but drops the port,
    // while host:99999 alone gives nothing and, followed by another word, that word is taken as
    // the host.
    const Case cases[] = {
        {u"ssh -p 2222 alice@buildbox", conn("buildbox", 2222, "alice")},
        {u"ssh -p 2222 alice@buildbox:2200", conn("buildbox", 2200, "alice")},
        {u"ssh -l bob -p2222 gateway", conn("gateway", 2222, "bob")},
        {u"sudo autossh -M 0 -L 8080:localhost:80 -R 9000:127.0.0.1:9000 me@box",
         conn("box", std::nullopt, "me", {l8080, r9000})},
        {u"ssh://deploy@gateway:2201/var/www", conn("gateway", 2201, "deploy")},
        {u"10.0.0.5:2201", conn("10.0.0.5", 2201)},
        {u"[fe80::1]:2222", conn("fe80::1", 2222)},
        {u"[fe80::1]:99999", conn("fe80::1")},
        {u"[::ffff:10.0.0.1]", conn("::ffff:10.0.0.1")},
        {u"fe80::1", conn("fe80::1")},
        {u"host:99999", std::nullopt},
        {u"host:99999 other", conn("other")},
        {u"-v -A", std::nullopt},
        {u"-L 8080:localhost:80", conn(std::nullopt, std::nullopt, std::nullopt, {l8080})},
        {u"-L8080:localhost:80 -Lnonsense -R", conn(std::nullopt, std::nullopt, std::nullopt, {l8080})},
        {u"ssh host ls -la", conn("host", std::nullopt, "a")},
        {u"ssh -l bob host ls -la", conn("host", std::nullopt, "bob")},
        {u"ssh \"my host\"", std::nullopt},
        {u"ssh 'alice'@server", conn("server", std::nullopt, "alice")},
        {u"ssh -vp2222 host", conn("host")},
        {u"ssh -p 0 -P 22 -p 23 host", conn("host", 22)},
        {u"ssh -p +22 host", conn("host")},
        {u"ssh -l 'bad user' -l ok host", conn("host", std::nullopt, "ok")},
        {u"ssh -i ~/.ssh/id -o StrictHostKeyChecking=no -J jump user@dest", conn("dest", std::nullopt, "user")},
        {u"SSH.EXE user@Box", conn("Box", std::nullopt, "user")},
        {u"ssh first second", conn("first")},
        {u"ssh 12345 host", conn("host")},
        {u"ssh - host", conn("host")},
        {u"ssh ...@host", conn("host", std::nullopt, "...")},
        {u"ssh b@d@host", conn("host")},  // "b@d" is no user name
        {u"ssh @host", conn("host")},
        {u"ssh user@", std::nullopt},
        {u"ssh ssh://", std::nullopt},
        {u"git+ssh://git@example.org/repo.git", conn("example.org", std::nullopt, "git")},
        {u"1ssh://host", std::nullopt},
        {u"ssh -p", std::nullopt},
        {u"ssh -- host", conn("host")},
        {u"ssh host:22:33", conn("host:22:33")},  // two or more colons read as an IPv6 address
        {u"ssh \u00E9t\u00E9", std::nullopt},
        {u"", std::nullopt},
        {u"  \t\n ", std::nullopt},
        {u"ssh", std::nullopt},
        {u"ssh -L '8080:localhost:80' 'un closed", conn(std::nullopt, std::nullopt, std::nullopt, {l8080})},
        {u"ssh ''  \"\"  h", conn("h")},
        {u"ssh\u00A0user@host\u3000-p\u20002222", conn("host", 2222, "user")},
        {u"ssh -L \"80:a\nb:80\" h", conn("h")},  // a forward that could not be stored is ignored
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        // The failure message shows the pasted text.
        EXPECT_EQ(ConnectionString::parse(text), c.expected) << text.toStdString();
    }
}

TEST(ConnectionStringTest, DerivedValuesAndDebugText) {
    const auto hostOnly = ConnectionString::parse(u"box");
    ASSERT_TRUE(hostOnly);
    EXPECT_FALSE(hostOnly->isEmpty());
    EXPECT_FALSE(hostOnly->hasExtras());
    // Fields not set print as null, and the forwards as an empty list.
    EXPECT_EQ(hostOnly->toString(), "ParsedConnection(host: box, port: null, username: null, forwards: [])");

    // Forwards print as a direction letter, then bind address if any, port, host and port.
    const auto full = ConnectionString::parse(u"ssh -L 0.0.0.0:80:a:81 -R 9:b:9 -p 2 u@h");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->hasExtras());
    EXPECT_EQ(full->toString(),
              "ParsedConnection(host: h, port: 2, username: u, forwards: [L 0.0.0.0:80:a:81, R 9:b:9])");

    // Shows what counts as extras: a port alone or a user alone does, a bare host does not.
    EXPECT_TRUE(ParsedConnection{}.isEmpty());
    EXPECT_TRUE(conn(std::nullopt, 22).hasExtras());
    EXPECT_TRUE(conn(std::nullopt, std::nullopt, "u").hasExtras());
}

TEST(ConnectionStringTest, RandomPastesGiveSoundResults) {
    // Whatever a paste yields is usable as it stands: a valid port, a user
    // and host that the editor accepts, forwards that survive being stored.
    static const char16_t alphabet[] = u"ssh -pLRl@:[]/.'\" 0129abf\t\u00A0\u00E9";
    // Minus one for the literal's terminating null.
    const int count = sizeof(alphabet) / sizeof(alphabet[0]) - 1;
    // Fixed seed, so a failing paste comes back the same on every run.
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> pick(0, count - 1);
    // Lengths include 0, so empty text is tried too.
    std::uniform_int_distribution<int> length(0, 40);
    for (int i = 0; i < 20000; ++i) {
        QString text;
        for (int n = length(random); n > 0; --n) {
            text += QChar(alphabet[pick(random)]);
        }
        const auto parsed = ConnectionString::parse(text);
        // Texts that give no result have nothing to check.
        if (!parsed) {
            continue;
        }
        EXPECT_FALSE(parsed->isEmpty());
        if (parsed->port) {
            EXPECT_TRUE(*parsed->port >= 1 && *parsed->port <= 65535) << text.toStdString();
        }
        if (parsed->host) {
            EXPECT_FALSE(parsed->host->isEmpty());
            EXPECT_FALSE(parsed->host->contains(u' ')) << text.toStdString();
            EXPECT_FALSE(parsed->host->contains(u'@')) << text.toStdString();
        }
        if (parsed->username) {
            EXPECT_FALSE(parsed->username->isEmpty());
        }
        for (const PortForward &forward : parsed->forwards) {
            // Each forward must survive being stored and read back.
            EXPECT_TRUE(forward.roundTrips()) << text.toStdString();
        }
    }
}

TEST(ConnectionStringTest, CommandLinesBuiltFromPartsGiveThePartsBack) {
    std::mt19937 random(99);
    std::uniform_int_distribution<int> port(1, 65535);
    std::uniform_int_distribution<int> coin(0, 1);
    const QStringList hosts = {"box", "10.0.0.5", "db-1.internal", "fe80::1", "a_b"};
    const QStringList users = {"alice", "deploy.bot", "u-1", "_x"};
    for (int i = 0; i < 2000; ++i) {
        // Hosts cycle with every i and users every five, so each user meets each host.
        const QString host = hosts[i % hosts.size()];
        const QString user = users[(i / 5) % users.size()];
        const int sshPort = port(random);
        QList<PortForward> forwards;
        // -4 takes no argument, so the parser must skip it without consuming a word.
        QString line = QStringLiteral("ssh -4");
        // i % 3 gives zero to two forwards per line.
        for (int n = i % 3; n > 0; --n) {
            const PortForward forward(coin(random) ? D::local : D::remote, coin(random) ? QString() : "127.0.0.1",
                                      port(random), hosts[n % 3], port(random));
            forwards.append(forward);
            // mid(2) drops the "L " or "R " that format() starts with. -L is given its argument as
            // a separate word and -R joined to it, so both spellings are tried.
            line += (forward.direction() == D::local ? " -L " : " -R") + forward.format().mid(2);
        }
        // Only the IPv6 host contains a colon, and only it needs brackets in user@[host]:port.
        const bool bracket = host.contains(u':');
        if (coin(random)) {
            line += QStringLiteral(" -p %1 -l %2 %3").arg(sshPort).arg(user, host);
        } else if (bracket) {
            line += QStringLiteral(" %1@[%2]:%3").arg(user, host).arg(sshPort);
        } else {
            line += QStringLiteral(" ssh://%1@%2:%3/path").arg(user, host).arg(sshPort);
        }
        EXPECT_EQ(ConnectionString::parse(line), conn(host, sshPort, user, forwards)) << line.toStdString();
    }
}

} // namespace
