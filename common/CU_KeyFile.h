#pragma once
// Key files of the programs: random bytes in a file that only its owner may read (mode 0600), made when missing.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kro {

// Reads exactly Size bytes of key from the file. False, with Error naming What and the file, when it cannot be
// read, holds anything but a key of that size, or may be read by other accounts (any group or other permission).
bool ReadKeyFile(const QString& What, const QString& FileName, unsigned char* Key, int Size, QString& Error);
// Makes a fresh key of Size random bytes in a new file of mode 0600 (and its folder). When another program made
// the file meanwhile, its key is read instead. False with Error.
bool CreateKeyFile(const QString& What, const QString& FileName, unsigned char* Key, int Size, QString& Error);
// Replaces the file whole with Bytes (and makes its folder): a private file (mode 0600) beside it, renamed into
// place, so that the file is whole or as it was. False with the reason in Error.
bool WritePrivateFile(const QString& FileName, QByteArrayView Bytes, QString& Error);
// Reads a private file whole. False with the reason in Error when it cannot be read, may be read by other accounts
// (any group or other permission), is no regular file (a FIFO or a device is never waited on) or holds more than
// MaxSize bytes.
bool ReadPrivateFile(const QString& FileName, qint64 MaxSize, QByteArray& Bytes, QString& Error);

} // namespace kro
