#pragma once

// What a run is about to do, resolved once before it does anything: the station file and
// the local file the database list maps it to (checked as the run needs it), the mode with
// its cut-off, the ticks and the categories whose rules remove data, and whether a backup
// and a compression are part of it. Both fronts show it; the run and the dry run take it as
// it is.

#include "cleaning/CategoryTree.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

class RunHost;

struct RunPlan {
    // Why a plan cannot be run.
    enum class Refusal {
        None,
        CutOff,      // a cut-off after today
        NoLocalFile, // the database list knows no local file for it
        File,        // no database file the run can replace, or the settings failed
    };

    // As the operator gave it, and the file the run works on.
    QString file;
    QString local;
    bool dryRun = false;
    bool priorTo = true;
    QDate cutOff;
    // The value the statements bind (the date field's value, unchanged).
    QDateTime cutOffValue;
    CategoryTree tree;
    // The ticked categories whose rules remove rows, in tree order.
    QStringList removing;
    bool backup = false;
    bool compress = true;
    // The archive of the removed rows the run writes (a dry run only names it); empty: none.
    QString archive;
    Refusal refused = Refusal::None;
    // The refusal in the operator's words.
    QString refusal;

    // One line per point, the cut-off as dd/mm/yyyy whatever the locale.
    QStringList lines() const;
};

// The plan of a run of file with host's choices (mode, cut-off, ticks, compression): a
// cut-off after today refused, the file mapped through the database list and checked as a
// database file the run can replace, the archive named when the ArchiveFolder setting is
// set. Reads the settings; a failure there is a refusal.
RunPlan resolveRunPlan(const QString& file, const RunHost& host, bool dryRun);

// The archive a run of file writes into folder: "STATION-yyyymmdd-hhnnss.sqlite", STATION
// being the file's name without its extension, the time the program's clock's now.
QString archiveFileIn(const QString& folder, const QString& file);

// The ticked categories that remove data (Sales, Purchases, Pricing); the others are steps
// only and remove nothing.
QStringList removingCategories(const CategoryTree& tree);

// "Remove Data Prior To: dd/mm/yyyy" or "Remove All Selected Data".
QString modeText(bool priorTo, const QDate& cutOff);
