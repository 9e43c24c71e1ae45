#include "db/ServiceLines.h"

namespace db {

namespace {
const QByteArray kPrefix = QByteArrayLiteral("gbak:");
} // namespace

ServiceLines::ServiceLines(QString done, LineHandler onLine)
    : fDone(std::move(done)), fOnLine(std::move(onLine)) {}

void ServiceLines::feed(const QByteArray& part) {
    if (part.isEmpty())
        return;
    // A part that is the beginning of the prefix alone: the split fell inside the prefix,
    // after a whole line (which ends in the space the engine puts for its line break).
    const bool prefixBegins =
        part.size() < kPrefix.size() && kPrefix.startsWith(part) && fPending.endsWith(' ');
    if (!fPending.isEmpty() && (part.startsWith(kPrefix) || prefixBegins))
        handOn();
    fPending += part;
}

void ServiceLines::finish() {
    handOn();
}

void ServiceLines::handOn() {
    if (fPending.isEmpty())
        return;
    const QString line = QString::fromUtf8(fPending).trimmed();
    fPending.clear();
    if (!fDone.isEmpty() && line.contains(fDone))
        fCompleted = true;
    if (fOnLine)
        fOnLine(line);
}

} // namespace db
