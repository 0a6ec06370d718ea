#pragma once

#include <QByteArray>
#include <QString>

class QSettings;

// The cipher of message payloads exchanged with the service (HTTPS API and
// the launch channel): AES-128, CBC, PKCS#7, carried as standard Base64.
// The key and vector are settings ("cipher/key", "cipher/iv" in "comm.ini")
// whose defaults are the values the service's servers use.

QString encryptString(const QString& plain);
// Returns an empty text for cipher bytes that are not whole blocks.
QString decryptString(const QString& base64);

// Default key (19 characters; AES-128 takes the first 16) and vector.
QByteArray defaultPayloadKey();
QByteArray defaultPayloadIv();
// Replace the process-wide key and vector (thread-safe).
void setPayloadCipherKeys(const QByteArray& key, const QByteArray& iv);
// Take "cipher/key" and "cipher/iv" from the settings where present;
// absent values keep the defaults.
void loadPayloadCipherKeys(const QSettings& settings);
