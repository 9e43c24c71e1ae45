#pragma once

// The test's side of a held fault point: a child process started with
// holdEnvironment(...) stops at the named point until release() is called.

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include "common/FaultPoint.h"

namespace testing_support {

class FaultHold {
public:
    FaultHold(QString folder, QString point)
        : fFolder(std::move(folder)), fPoint(std::move(point)) {}

    void addTo(QProcessEnvironment& env) const {
        env.insert(QStringLiteral("DOLVANE_HOLD_AT"), fPoint);
        env.insert(QStringLiteral("DOLVANE_HOLD_DIR"), fFolder);
    }
    // Waits until the child stands at the point (a handshake, not a guess at timing);
    // false when it has not got there within the limit (it failed or ended first).
    bool waitUntilHeld(int limitMs = 120000) const {
        QDeadlineTimer deadline(limitMs);
        while (!QFileInfo::exists(heldFile())) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(5);
        }
        return true;
    }
    void release() const {
        QFile go(fFolder + QLatin1Char('/') + fPoint + QStringLiteral(".go"));
        (void)go.open(QIODevice::WriteOnly);
    }
    QString heldFile() const {
        return fFolder + QLatin1Char('/') + fPoint + QStringLiteral(".held");
    }

private:
    QString fFolder;
    QString fPoint;
};

// Runs a function at a named point of this process for as long as it lives.
class ScopedFaultHook {
public:
    explicit ScopedFaultHook(FaultHook hook) : fPrevious(setFaultHook(std::move(hook))) {}
    ~ScopedFaultHook() { setFaultHook(std::move(fPrevious)); }
    ScopedFaultHook(const ScopedFaultHook&) = delete;
    ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;

private:
    FaultHook fPrevious;
};

} // namespace testing_support
