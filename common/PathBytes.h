#pragma once

// A file name is bytes to the system, and not every name is UTF-8. A name read from the
// command line keeps every byte: a byte that is not part of valid UTF-8 is held as one
// character of its own (U+DC80 to U+DCFF, as no valid text holds them), so the bytes come
// back exactly; such a name is shown with those bytes escaped ("bad\xFF.gdb").

#include <QByteArray>
#include <QString>
#include <QUrl>

// The bytes as text, each byte outside valid UTF-8 kept as its own character.
QString pathFromBytes(const QByteArray& bytes);
// The bytes pathFromBytes was given.
QByteArray bytesOfPath(const QString& path);
// Whether the name holds bytes that are not UTF-8.
bool hasUndecodableBytes(const QString& path);
// The name for people: the text, with every byte that is not UTF-8 written as \xNN.
QString readablePath(const QString& path);

// A local file's URL, every byte of the name kept (percent-encoded where it is not UTF-8).
QUrl fileUrlOfPath(const QString& path);
// The local file a URL names, every byte kept (a drop's %FF stays that byte); empty when
// the URL names no local file.
QString pathOfFileUrl(const QUrl& url);
// Why a name that is not UTF-8 text cannot be cleaned, in the words of every front.
QString nameNotUtf8Refusal(const QString& path);
