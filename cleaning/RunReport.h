#pragma once

// What a run told the operator, kept as it was told: every status line, every message and
// warning shown (by the run itself or by the backup component it called), the rows
// removed per table, and the outcome. The window, the text report, the JSON report and the
// exit status are all made from it, so none of them can say less than was shown.

#include "cleaning/RemovalReport.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// The archive of the removed rows a run wrote, or a dry run would write.
struct ArchiveReport {
    QString path; // empty: the run archives nothing
    bool written = false;
    qint64 size = 0; // bytes, once written
    // Rows per table: archived, or, by a dry run, to be archived.
    std::vector<std::pair<QString, quint64>> rows;
};

enum class ReportOutcome {
    Done,             // the station file holds the cleaned copy, and nothing went amiss
    DoneWithWarnings, // cleaned, but something asked for or expected did not happen
    Failed,           // the station file is unchanged
};

class RunReport final {
public:
    void addStatus(const QString& status) { fStatuses << status; }
    // An error or plain message shown to the operator.
    void addMessage(const QString& message) { fMessages << message; }
    void addWarning(const QString& warning) { fWarnings << warning; }
    void setRemoved(const RemovalReport& removed) { fRemoved = removed; }
    // How long the station's server had the database shut down for the run.
    void setOfflineMs(qint64 ms) { fOfflineMs = ms; }
    void setArchive(const ArchiveReport& archive) { fArchive = archive; }

    // The run has ended; reachedDone is its own result, never read from the status lines. A
    // run that reached its end but showed a warning or an error on the way is done with
    // warnings: the operator was told something did not go as asked.
    void finish(bool reachedDone);
    bool finished() const { return fFinished; }

    // Failed until the run has finished with success.
    ReportOutcome outcome() const { return fOutcome; }
    const QStringList& statuses() const { return fStatuses; }
    const QStringList& messages() const { return fMessages; }
    const QStringList& warnings() const { return fWarnings; }
    const RemovalReport& removed() const { return fRemoved; }
    // -1 when the run did not take the database offline.
    qint64 offlineMs() const { return fOfflineMs; }
    const ArchiveReport& archive() const { return fArchive; }
    QString lastStatus() const { return fStatuses.isEmpty() ? QString() : fStatuses.last(); }
    // Why a failed run failed: the last message shown, else the last status.
    QString failureReason() const;

private:
    QStringList fStatuses;
    QStringList fMessages;
    QStringList fWarnings;
    RemovalReport fRemoved;
    qint64 fOfflineMs = -1;
    ArchiveReport fArchive;
    bool fFinished = false;
    ReportOutcome fOutcome = ReportOutcome::Failed;
};

// "done", "done-with-warnings", "failed": the JSON report's words.
QString outcomeKey(ReportOutcome outcome);
// "Done", "Done with warnings", "Failed": the text report's and the window's words.
QString outcomeText(ReportOutcome outcome);
// The command line's exit status: 0 done, 3 done with warnings, 1 failed (2 is bad usage,
// decided before any run).
int exitStatusOf(ReportOutcome outcome);
