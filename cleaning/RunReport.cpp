/*
 * Turns a finished run into its outcome, and maps an outcome to the JSON word, the display text
 * and the exit status.
 */
#include "cleaning/RunReport.h"

void RunReport::finish(bool reachedDone) {
    fFinished = true;
    // Messages count like warnings: any error or message shown during a run that still reached its
    // end makes it done with warnings.
    if (!reachedDone)
        fOutcome = ReportOutcome::Failed;
    else if (!fWarnings.isEmpty() || !fMessages.isEmpty())
        fOutcome = ReportOutcome::DoneWithWarnings;
    else
        fOutcome = ReportOutcome::Done;
}

QString RunReport::failureReason() const {
    return fMessages.isEmpty() ? lastStatus() : fMessages.last();
}

QString outcomeKey(ReportOutcome outcome) {
    switch (outcome) {
    case ReportOutcome::Done:
        return QStringLiteral("done");
    case ReportOutcome::DoneWithWarnings:
        return QStringLiteral("done-with-warnings");
    case ReportOutcome::Failed:
        // Failed breaks out to the shared return after the switch, so a value outside the enum
        // also reads as failed.
        break;
    }
    return QStringLiteral("failed");
}

QString outcomeText(ReportOutcome outcome) {
    switch (outcome) {
    case ReportOutcome::Done:
        return QStringLiteral("Done");
    case ReportOutcome::DoneWithWarnings:
        return QStringLiteral("Done with warnings");
    case ReportOutcome::Failed:
        break;
    }
    return QStringLiteral("Failed");
}

int exitStatusOf(ReportOutcome outcome) {
    switch (outcome) {
    case ReportOutcome::Done:
        return 0;
    case ReportOutcome::DoneWithWarnings:
        return 3;
    case ReportOutcome::Failed:
        break;
    }
    return 1;
}
