#pragma once

// How long an upload may take before it is given up as failed, so that a server that
// accepts the connection and then stops answering never holds a scheduled or headless
// transfer for good. Both limits hold for every scheme.

#include <QString>
#include <QtGlobal>

struct TransferLimits {
    // Slower than lowSpeedBytes per second for lowSpeedSeconds in a row: stalled.
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 60;
    // In all: baseSeconds plus the file's size at minimumBytesPerSecond.
    qint64 baseSeconds = 300;
    qint64 minimumBytesPerSecond = 32 * 1024;

    // The overall limit for a file of this size, in seconds.
    qint64 overallSeconds(qint64 fileSize) const {
        return baseSeconds + qMax<qint64>(fileSize, 0) / qMax<qint64>(minimumBytesPerSecond, 1);
    }
    // What the operator reads when a limit ended the transfer.
    QString timeoutMessage(qint64 fileSize, const QString& reason) const {
        return QStringLiteral("The transfer timed out and was given up (%1). A transfer stops "
                              "when under %2 byte/s move for %3 s, or after %4 s in all for "
                              "this file.")
            .arg(reason)
            .arg(lowSpeedBytes)
            .arg(lowSpeedSeconds)
            .arg(overallSeconds(fileSize));
    }
};
