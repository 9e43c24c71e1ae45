/*
 * Maps file-name bytes to text and back without loss. pathFromBytes decodes every valid UTF-8
 * sequence and turns each other byte into the lone character escapeBase plus that byte;
 * bytesOfPath turns those characters back into their bytes and encodes the rest as UTF-8. The
 * remaining functions recognise the same escape characters: to show them as \xNN, to choose
 * between a plain and a percent-encoded file URL, and to read such a URL back byte by byte rather
 * than through a decoding that would replace bad bytes.
 */
#include "common/PathBytes.h"

namespace {

// Byte b is held as escapeBase + b. A byte below 0x80 is always a valid one-byte sequence and is
// never escaped, so isEscapedByte accepts only U+DC80 to U+DCFF.
constexpr char16_t escapeBase = 0xDC00;

bool isEscapedByte(QChar c) {
    return c.unicode() >= escapeBase + 0x80 && c.unicode() <= escapeBase + 0xFF;
}

// The length of the valid UTF-8 sequence at bytes[i], or 0 when there is none.
int validSequence(const QByteArray& bytes, qsizetype i) {
    const auto at = [&](qsizetype k) { return quint8(bytes[k]); };
    const quint8 lead = at(i);
    if (lead < 0x80)
        return 1;
    int length = 0;
    quint32 lowest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes is invalid, so only its lead byte is escaped and
    // decoding resumes with the byte after it.
    if (i + length > bytes.size())
        return 0;
    // The lead keeps only its payload bits: for length 2 the mask is 0x7F >> 2 = 0x1F (five bits),
    // for 3 it is 0x0F, and for 4 it is 0x07.
    quint32 code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are no valid text.
    if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

} // namespace

QString pathFromBytes(const QByteArray& bytes) {
    QString path;
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = validSequence(bytes, i);
        if (length == 0) {
            // Byte 0xFF becomes U+DCFF. Only this one byte is consumed, so each following byte
            // gets its own chance to start a valid sequence.
            path += QChar(char16_t(escapeBase + quint8(bytes[i])));
            ++i;
            continue;
        }
        path += QString::fromUtf8(bytes.constData() + i, length);
        i += length;
    }
    return path;
}

QByteArray bytesOfPath(const QString& path) {
    QByteArray bytes;
    // Plain text is gathered into a run and encoded in one piece between escapes; for "bad",
    // U+DCFF, ".gdb" the result is "bad", byte 0xFF, ".gdb".
    QString run;
    for (const QChar c : path) {
        if (isEscapedByte(c)) {
            bytes += run.toUtf8();
            run.clear();
            bytes += char(c.unicode() - escapeBase);
        } else {
            run += c;
        }
    }
    return bytes + run.toUtf8();
}

bool hasUndecodableBytes(const QString& path) {
    for (const QChar c : path) {
        if (isEscapedByte(c))
            return true;
    }
    return false;
}

QString readablePath(const QString& path) {
    QString shown;
    for (const QChar c : path) {
        if (isEscapedByte(c))
            shown +=
                QStringLiteral("\\x") + QString::number(c.unicode() - escapeBase, 16).toUpper();
        else
            shown += c;
    }
    return shown;
}

QUrl fileUrlOfPath(const QString& path) {
    if (!hasUndecodableBytes(path))
        return QUrl::fromLocalFile(path);
    // Every byte except "/" is percent-encoded, so the byte 0xFF is written as %FF and the slashes
    // still separate the path's parts.
    return QUrl::fromEncoded(QByteArrayLiteral("file://") +
                             bytesOfPath(path).toPercentEncoding("/"));
}

QString pathOfFileUrl(const QUrl& url) {
    if (!url.isLocalFile())
        return QString();
    // Fully decoded, a byte that is not UTF-8 would become U+FFFD: the encoded path is
    // decoded here byte by byte instead.
    const QString plain = url.toLocalFile();
    // The path is taken still percent-encoded and decoded to raw bytes here, so pathFromBytes can
    // escape each byte that is not UTF-8.
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
    const QString exact = pathFromBytes(QByteArray::fromPercentEncoding(encoded));
    // The byte-exact reading is used only for a URL without a host whose bytes hold something that
    // is not UTF-8; every other URL gives what toLocalFile gives.
    return url.host().isEmpty() && hasUndecodableBytes(exact) ? exact : plain;
}

QString nameNotUtf8Refusal(const QString& path) {
    return QStringLiteral("The database file ") + readablePath(path) +
           QStringLiteral(" cannot be cleaned: its name is not UTF-8 text (the bytes shown as "
                          "\\xNN), and the database engine and this tool take file names as "
                          "UTF-8 text only. Rename the file and run again; nothing was done.");
}
