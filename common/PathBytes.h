#pragma once

// A file name is bytes to the system, and not every name is UTF-8. A name read from the
// command line keeps every byte: a byte that is not part of valid UTF-8 is held as one
// character of its own (U+DC80 to U+DCFF, as no valid text holds them), so the bytes come
// back exactly; such a name is shown with those bytes escaped ("bad\xFF.gdb").

#include <QByteArray>
#include <QString>

// The bytes as text, each byte outside valid UTF-8 kept as its own character.
QString pathFromBytes(const QByteArray& bytes);
// The bytes pathFromBytes was given.
QByteArray bytesOfPath(const QString& path);
// Whether the name holds bytes that are not UTF-8.
bool hasUndecodableBytes(const QString& path);
// The name for people: the text, with every byte that is not UTF-8 written as \xNN.
QString readablePath(const QString& path);
