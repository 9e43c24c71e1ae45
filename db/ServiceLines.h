#pragma once

// The lines of a backup or restore service as the utility wrote them.
//
// The services manager hands over a line as far as its output buffer holds it when asked:
// while the utility is still writing a line (or waits for its input), the answer carries
// the first part and the next answer the rest, and that split falls anywhere, mid-word or
// right after a space, even inside the prefix. Every line the utility writes starts with
// its prefix ("gbak:"), so a part without the prefix goes on the line before; a line is
// handed on once the next one has begun, or at the end.

#include <QByteArray>
#include <QString>
#include <functional>

namespace db {

class ServiceLines final {
public:
    using LineHandler = std::function<void(const QString& line)>;

    // onLine (when given) gets each whole line, trimmed; a line holding done marks the
    // service's run as complete.
    ServiceLines(QString done, LineHandler onLine);

    // One line item of an answer, as the services manager gave it.
    void feed(const QByteArray& part);
    // Hands on the line still held; call once the service has ended.
    void finish();
    // Whether a line handed on held done.
    bool completed() const { return fCompleted; }

private:
    void handOn();

    QString fDone;
    LineHandler fOnLine;
    QByteArray fPending;
    bool fCompleted = false;
};

} // namespace db
