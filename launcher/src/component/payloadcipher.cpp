/*
 * Holds one process-wide AES key and vector behind a mutex, set to the defaults on first use and
 * replaceable from settings. encryptString and decryptString each copy the current pair under the
 * lock, then run AES-128 in CBC mode with PKCS#7 padding, with Base64 as the text form. Changing
 * the keys affects only calls that start afterwards.
 */
#include "component/payloadcipher.h"

#include "component/qaesencryption.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

namespace {

struct CipherKeys
{
    QMutex lock;
    QByteArray key = defaultPayloadKey();
    QByteArray iv = defaultPayloadIv();
};

CipherKeys& keys()
{
    // A function-local static is built on its first call, so the defaults are in place before any
    // reader or writer touches the pair.
    static CipherKeys k;
    return k;
}

void currentKeys(QByteArray* key, QByteArray* iv)
{
    CipherKeys& k = keys();
    // Copying both values under one lock means a concurrent setPayloadCipherKeys never gives a key
    // from one call and a vector from another.
    QMutexLocker guard(&k.lock);
    *key = k.key;
    *iv = k.iv;
}

}  // namespace

QByteArray defaultPayloadKey()
{
    return QByteArrayLiteral("Qx7rTbWo2LsPeHdYuNc");
}

QByteArray defaultPayloadIv()
{
    return QByteArrayLiteral("7gHsQe2RnWx5TcJd");
}

void setPayloadCipherKeys(const QByteArray& key, const QByteArray& iv)
{
    CipherKeys& k = keys();
    QMutexLocker guard(&k.lock);
    k.key = key;
    k.iv = iv;
}

void loadPayloadCipherKeys(const QSettings& settings)
{
    QByteArray key = defaultPayloadKey();
    QByteArray iv = defaultPayloadIv();
    // Values are taken as UTF-8 bytes and their length is not checked here: a stored key under 16
    // bytes makes encode return an empty array, so encryptString returns an empty text.
    if (settings.contains("cipher/key"))
        key = settings.value("cipher/key").toString().toUtf8();
    if (settings.contains("cipher/iv"))
        iv = settings.value("cipher/iv").toString().toUtf8();
    setPayloadCipherKeys(key, iv);
}

QString encryptString(const QString& plain)
{
    QByteArray key, iv;
    currentKeys(&key, &iv);
    QAESEncryption aes(QAESEncryption::AES_128, QAESEncryption::CBC, QAESEncryption::PKCS7);
    const QByteArray cipher = aes.encode(plain.toUtf8(), key, iv);
    return QString::fromLatin1(cipher.toBase64());
}

QString decryptString(const QString& base64)
{
    QByteArray key, iv;
    currentKeys(&key, &iv);
    // Characters outside the Base64 alphabet are skipped.
    const QByteArray cipher = QByteArray::fromBase64(base64.toUtf8());
    if (cipher.isEmpty())
        return QString();
    QAESEncryption aes(QAESEncryption::AES_128, QAESEncryption::CBC, QAESEncryption::PKCS7);
    QByteArray plain = aes.removePadding(aes.decode(cipher, key, iv));
    // The text ends at the first zero byte, so anything after an embedded zero is dropped.
    const int zero = plain.indexOf('\0');
    if (zero >= 0)
        plain.truncate(zero);
    return QString::fromUtf8(plain);
}
