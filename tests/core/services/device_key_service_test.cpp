#include "core/services/device_key_service.h"

#include "core/services/secure_storage_service.h"
#include "lib/async/errors.h"
#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <libssh/libssh.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <memory>

#include <sys/stat.h>

namespace {

struct DeviceKeys {
    QString rsaPrivate, rsaPublic, ecdsaPrivate, ecdsaPublic;
};

// The real generation runs once for the whole program; the tests below look
// at what it stored.
const DeviceKeys &generatedKeys() {
    static const DeviceKeys keys = [] {
        TempHome home;
        EXPECT_TRUE(await(DeviceKeyService::needsGeneration()));
        await(DeviceKeyService::ensureKeysExist());
        EXPECT_FALSE(await(DeviceKeyService::needsGeneration()));
        QFile file(home.file(".config/quorvane/credentials.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray json = file.readAll();
        EXPECT_TRUE(json.startsWith(R"({"device_rsa_private_key":"-----BEGIN RSA PRIVATE KEY-----\n)"));
        SecureStorageService storage;
        DeviceKeys out;
        out.rsaPrivate = await(storage.getDeviceRsaPrivateKey()).value_or(QString());
        out.ecdsaPrivate = await(storage.getDeviceEcdsaPrivateKey()).value_or(QString());
        // The public keys are stored for reference only; no operation reads them.
        const auto value = [&](const char *key) {
            const qsizetype at = json.indexOf(QByteArray("\"") + key + "\":\"");
            EXPECT_GE(at, 0) << key;
            const qsizetype start = at + qstrlen(key) + 4;
            return QString::fromUtf8(json.mid(start, json.indexOf('"', start) - start)).replace("\\n", "\n");
        };
        out.rsaPublic = value("device_rsa_public_key");
        out.ecdsaPublic = value("device_ecdsa_public_key");
        EXPECT_EQ(value("device_rsa_private_key"), out.rsaPrivate);
        return out;
    }();
    return keys;
}

// The DER inside a PEM text, checking the layout on the way: the label lines,
// full lines of `width` Base64 characters but the last, a line feed after
// every line including the end line.
QByteArray pemBody(const QString &pem, const QString &label, int width) {
    const QStringList lines = pem.split(u'\n');
    EXPECT_TRUE(pem.endsWith(u'\n'));
    EXPECT_GE(lines.size(), 4);
    EXPECT_EQ(lines.first(), "-----BEGIN " + label + "-----");
    EXPECT_EQ(lines[lines.size() - 2], "-----END " + label + "-----");
    EXPECT_EQ(lines.last(), "");
    QByteArray base64;
    for (qsizetype i = 1; i < lines.size() - 2; ++i) {
        if (i < lines.size() - 3) {
            EXPECT_EQ(lines[i].size(), width) << "line " << i;
        } else {
            EXPECT_LE(lines[i].size(), width);
            EXPECT_GT(lines[i].size(), 0);
        }
        base64 += lines[i].toLatin1();
    }
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_TRUE(decoded);
    return *decoded;
}

// A minimal DER reader: tag, length, contents.
struct Der {
    QByteArray data;
    qsizetype at = 0;
    bool next(int *tag, QByteArray *contents) {
        if (at + 2 > data.size()) {
            return false;
        }
        *tag = static_cast<unsigned char>(data[at++]);
        qsizetype length = static_cast<unsigned char>(data[at++]);
        if (length & 0x80) {
            const int count = length & 0x7f;
            length = 0;
            for (int i = 0; i < count; ++i) {
                length = (length << 8) | static_cast<unsigned char>(data[at++]);
            }
        }
        if (at + length > data.size()) {
            return false;
        }
        *contents = data.mid(at, length);
        at += length;
        return true;
    }
};

// SSH wire reader.
struct Wire {
    QByteArray data;
    qsizetype at = 0;
    bool ok = true;
    quint32 uint32() {
        if (at + 4 > data.size()) {
            ok = false;
            return 0;
        }
        quint32 value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | static_cast<unsigned char>(data[at++]);
        }
        return value;
    }
    QByteArray string() {
        const quint32 length = uint32();
        if (!ok || at + qsizetype(length) > data.size()) {
            ok = false;
            return {};
        }
        const QByteArray value = data.mid(at, length);
        at += length;
        return value;
    }
};

QByteArray sshString(const QByteArray &value) {
    QByteArray out;
    const quint32 n = value.size();
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + value;
}

QByteArray mpint(const BIGNUM *number) {
    QByteArray bytes(BN_num_bytes(number), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char *>(bytes.data()));
    if (!bytes.isEmpty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) {
        bytes.prepend('\0');
    }
    return bytes;
}

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Pkey readPem(const QString &pem, bool isPublic) {
    const QByteArray bytes = pem.toUtf8();
    BIO *bio = BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size()));
    EVP_PKEY *key = isPublic ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr)
                             : PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return Pkey(key, EVP_PKEY_free);
}

QByteArray bnParam(const EVP_PKEY *key, const char *name) {
    BIGNUM *number = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &number), 1) << name;
    QByteArray bytes = mpint(number);
    BN_free(number);
    return bytes;
}

// The SSH public key blob that belongs to a SubjectPublicKeyInfo.
QByteArray sshBlobOfSpki(const QString &pem) {
    const Pkey key = readPem(pem, true);
    EXPECT_TRUE(key);
    if (EVP_PKEY_is_a(key.get(), "RSA")) {
        return sshString("ssh-rsa") + sshString(bnParam(key.get(), OSSL_PKEY_PARAM_RSA_E)) +
               sshString(bnParam(key.get(), OSSL_PKEY_PARAM_RSA_N));
    }
    unsigned char point[65];
    size_t length = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length), 1);
    return sshString("ecdsa-sha2-nistp256") + sshString("nistp256") +
           sshString(QByteArray(reinterpret_cast<char *>(point), static_cast<qsizetype>(length)));
}

TEST(DeviceKeyServiceTest, RsaKeysHaveTheirExactStoredForms) {
    const DeviceKeys &keys = generatedKeys();

    // PKCS #1: a sequence of nine integers in their fixed order.
    Der outer{pemBody(keys.rsaPrivate, "RSA PRIVATE KEY", 64)};
    int tag = 0;
    QByteArray sequence;
    ASSERT_TRUE(outer.next(&tag, &sequence));
    EXPECT_EQ(tag, 0x30);
    EXPECT_EQ(outer.at, outer.data.size());
    Der inner{sequence};
    QList<QByteArray> integers;
    QByteArray value;
    while (inner.next(&tag, &value)) {
        EXPECT_EQ(tag, 0x02);
        integers.append(value);
    }
    ASSERT_EQ(integers.size(), 9);
    EXPECT_EQ(integers[0], QByteArray(1, '\0'));

    const Pkey key = readPem(keys.rsaPrivate, false);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    EXPECT_EQ(integers[2], QByteArray::fromHex("010001"));
    const char *order[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(integers[i + 1], bnParam(key.get(), order[i])) << order[i];
    }

    // SubjectPublicKeyInfo: rsaEncryption with a NULL, a bit string without
    // unused bits, the same modulus.
    const QByteArray spki = pemBody(keys.rsaPublic, "PUBLIC KEY", 64);
    EXPECT_TRUE(spki.startsWith(QByteArray::fromHex("30820122300d06092a864886f70d0101010500038201" "0f00")));
    const Pkey publicKey = readPem(keys.rsaPublic, true);
    ASSERT_TRUE(publicKey);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), publicKey.get()), 1);
}

TEST(DeviceKeyServiceTest, EcdsaKeysHaveTheirExactStoredForms) {
    const DeviceKeys &keys = generatedKeys();

    const QByteArray spki = pemBody(keys.ecdsaPublic, "PUBLIC KEY", 64);
    ASSERT_EQ(spki.size(), 91);
    EXPECT_TRUE(spki.startsWith(QByteArray::fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200" "04")));
    const QByteArray q = spki.right(65);

    Wire wire{pemBody(keys.ecdsaPrivate, "OPENSSH PRIVATE KEY", 70)};
    ASSERT_TRUE(wire.data.startsWith(QByteArray("openssh-key-v1", 15)));
    wire.at = 15;
    EXPECT_EQ(wire.string(), "none");
    EXPECT_EQ(wire.string(), "none");
    EXPECT_EQ(wire.string(), "");
    EXPECT_EQ(wire.uint32(), 1u);
    const QByteArray publicBlob = wire.string();
    EXPECT_EQ(publicBlob, sshString("ecdsa-sha2-nistp256") + sshString("nistp256") + sshString(q));
    Wire section{wire.string()};
    ASSERT_TRUE(wire.ok);
    EXPECT_EQ(wire.at, wire.data.size());

    EXPECT_EQ(section.data.size() % 8, 0);
    EXPECT_EQ(section.uint32(), section.uint32());
    EXPECT_EQ(section.string(), "ecdsa-sha2-nistp256");
    EXPECT_EQ(section.string(), "nistp256");
    EXPECT_EQ(section.string(), q);
    const QByteArray d = section.string();
    ASSERT_FALSE(d.isEmpty());
    // Minimal positive mpint: a leading zero only in front of a set top bit.
    const auto first = static_cast<unsigned char>(d[0]);
    EXPECT_FALSE(first & 0x80);
    if (first == 0) {
        ASSERT_GT(d.size(), 1);
        EXPECT_TRUE(static_cast<unsigned char>(d[1]) & 0x80);
    }
    EXPECT_LE(d.size(), 33);
    EXPECT_EQ(section.string(), "quorvane-device");
    ASSERT_TRUE(section.ok);
    const QByteArray padding = section.data.mid(section.at);
    EXPECT_LT(padding.size(), 8);
    for (qsizetype i = 0; i < padding.size(); ++i) {
        EXPECT_EQ(padding[i], char(i + 1));
    }
}

// Writes a key to a private file, as OpenSSH wants it.
QString keyFile(const QTemporaryDir &dir, const QString &name, const QString &text) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return path;
}

TEST(DeviceKeyServiceTest, OpenSshAndLibsshReadBothPrivateKeys) {
    const DeviceKeys &keys = generatedKeys();
    QTemporaryDir dir;
    struct Case {
        QString privateKey, publicKey, name, type;
        enum ssh_keytypes_e libsshType;
    } cases[] = {
        {keys.rsaPrivate, keys.rsaPublic, "rsa", "ssh-rsa", SSH_KEYTYPE_RSA},
        {keys.ecdsaPrivate, keys.ecdsaPublic, "ecdsa", "ecdsa-sha2-nistp256", SSH_KEYTYPE_ECDSA_P256},
    };
    for (const Case &c : cases) {
        QByteArray output;
        ASSERT_EQ(runProgram("ssh-keygen", {"-y", "-f", keyFile(dir, c.name, c.privateKey)}, &output), 0)
            << output.toStdString();
        const QList<QByteArray> fields = output.trimmed().split(' ');
        ASSERT_GE(fields.size(), 2) << output.toStdString();
        EXPECT_EQ(fields[0], c.type.toLatin1());
        EXPECT_EQ(QByteArray::fromBase64(fields[1]), sshBlobOfSpki(c.publicKey)) << c.name.toStdString();
        if (c.name == "ecdsa") {
            EXPECT_EQ(fields.value(2), "quorvane-device");
        }

        ssh_key key = nullptr;
        ASSERT_EQ(ssh_pki_import_privkey_base64(c.privateKey.toUtf8().constData(), nullptr, nullptr, nullptr, &key),
                  SSH_OK)
            << c.name.toStdString();
        EXPECT_EQ(ssh_key_type(key), c.libsshType);
        EXPECT_TRUE(ssh_key_is_private(key));
        char *base64 = nullptr;
        ASSERT_EQ(ssh_pki_export_pubkey_base64(key, &base64), SSH_OK);
        EXPECT_EQ(QByteArray(base64), fields[1]);
        ssh_string_free_char(base64);
        ssh_key_free(key);
    }
}

TEST(DeviceKeyServiceTest, TheOpenSshClientLogsInWithEachDeviceKey) {
    const DeviceKeys &keys = generatedKeys();
    SshdFixture sshd;
    QTemporaryDir dir;
    for (const auto &[name, privateKey] : {std::pair{QStringLiteral("rsa"), keys.rsaPrivate},
                                           std::pair{QStringLiteral("ecdsa"), keys.ecdsaPrivate}}) {
        const QString path = keyFile(dir, name, privateKey);
        QByteArray publicLine;
        ASSERT_EQ(runProgram("ssh-keygen", {"-y", "-f", path}, &publicLine), 0);
        // Only this key may log in: the fixture's own client key is left out.
        QStringList args = sshd.sshClientArgs();
        for (QString &arg : args) {
            if (arg.startsWith("IdentityFile=")) {
                arg = "IdentityFile=" + path;
            }
        }
        QByteArray output;
        EXPECT_NE(runProgram("ssh", args << "echo in-$((40+2))", &output), 0) << "logged in before authorizing";
        sshd.authorizeKey(publicLine);
        ASSERT_EQ(runProgram("ssh", args, &output), 0) << output.toStdString() << sshd.log().toStdString();
        EXPECT_EQ(output, "in-42\n");
    }
}

// Fast stand-ins that count their calls and note their thread.
struct FakeGenerators {
    std::atomic<int> rsaCalls = 0;
    std::atomic<int> ecdsaCalls = 0;
    std::atomic<bool> onMainThread = false;
    bool failEcdsa = false;
    DeviceKeyService::Generator rsa() {
        return [this] {
            ++rsaCalls;
            onMainThread = onMainThread || QThread::currentThread() == qApp->thread();
            return DeviceKeyService::KeyPairPem{"rsa-private-" + QString::number(rsaCalls), "rsa-public"};
        };
    }
    DeviceKeyService::Generator ecdsa() {
        return [this]() -> DeviceKeyService::KeyPairPem {
            ++ecdsaCalls;
            onMainThread = onMainThread || QThread::currentThread() == qApp->thread();
            if (failEcdsa) {
                throw AppError("no entropy today");
            }
            return {"ecdsa-private", "ecdsa-public"};
        };
    }
};

TEST(DeviceKeyServiceTest, OnlyMissingOrEmptyPairsAreGenerated) {
    TempHome home;
    SecureStorageService storage;
    FakeGenerators fake;

    // Both private keys present but empty.
    await(storage.saveDeviceRsaKeyPair("", "old-rsa-public"));
    await(storage.saveDeviceEcdsaKeyPair("", ""));
    EXPECT_TRUE(await(DeviceKeyService::needsGeneration()));
    await(DeviceKeyService::ensureKeysExist(fake.rsa(), fake.ecdsa()));
    EXPECT_EQ(fake.rsaCalls, 1);
    EXPECT_EQ(fake.ecdsaCalls, 1);
    EXPECT_FALSE(fake.onMainThread);
    EXPECT_EQ(await(storage.getDeviceRsaPrivateKey()), "rsa-private-1");
    EXPECT_FALSE(await(DeviceKeyService::needsGeneration()));

    // Present keys are never replaced.
    await(DeviceKeyService::ensureKeysExist(fake.rsa(), fake.ecdsa()));
    EXPECT_EQ(fake.rsaCalls, 1);
    EXPECT_EQ(fake.ecdsaCalls, 1);

    // Only the ECDSA private key present (its public key missing): only RSA
    // is made, and the ECDSA entry stays exactly as it was.
    QFile file(home.file(".config/quorvane/credentials.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"ssh_password_1":"p","device_ecdsa_private_key":"kept-ecdsa"})");
    file.close();
    EXPECT_TRUE(await(DeviceKeyService::needsGeneration()));
    await(DeviceKeyService::ensureKeysExist(fake.rsa(), fake.ecdsa()));
    EXPECT_EQ(fake.rsaCalls, 2);
    EXPECT_EQ(fake.ecdsaCalls, 1);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), R"({"ssh_password_1":"p","device_ecdsa_private_key":"kept-ecdsa",)"
                              R"("device_rsa_private_key":"rsa-private-2","device_rsa_public_key":"rsa-public"})");
}

TEST(DeviceKeyServiceTest, APairStoredBeforeAFailureStays) {
    TempHome home;
    SecureStorageService storage;
    FakeGenerators fake;
    fake.failEcdsa = true;
    try {
        await(DeviceKeyService::ensureKeysExist(fake.rsa(), fake.ecdsa()));
        ADD_FAILURE() << "a failed generation was reported as success";
    } catch (const Error &error) {
        EXPECT_EQ(errorText(error), "Exception: no entropy today");
    }
    EXPECT_EQ(await(storage.getDeviceRsaPrivateKey()), "rsa-private-1");
    EXPECT_EQ(await(storage.getDeviceEcdsaPrivateKey()), std::nullopt);
    EXPECT_TRUE(await(DeviceKeyService::needsGeneration()));

    fake.failEcdsa = false;
    await(DeviceKeyService::ensureKeysExist(fake.rsa(), fake.ecdsa()));
    EXPECT_EQ(fake.rsaCalls, 1);
    EXPECT_EQ(fake.ecdsaCalls, 2);
    EXPECT_EQ(await(storage.getDeviceEcdsaPrivateKey()), "ecdsa-private");
}

} // namespace
