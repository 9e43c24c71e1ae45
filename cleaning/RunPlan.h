#pragma once

// What a run is about to do, stated before it does anything: the station file, the mode
// with its cut-off, the categories whose rules remove data, and whether a backup and a
// compression are part of it. Both fronts show it; text only.

#include "cleaning/CategoryTree.h"

#include <QDate>
#include <QString>
#include <QStringList>

struct RunPlan {
    QString file;
    bool dryRun = false;
    bool priorTo = true;
    QDate cutOff;
    // The ticked categories whose rules remove rows, in tree order.
    QStringList removing;
    bool backup = false;
    bool compress = true;

    // One line per point, the cut-off as dd/mm/yyyy whatever the locale.
    QStringList lines() const;
};

// The ticked categories that remove data (Sales, Purchases, Pricing); the others are steps
// only and remove nothing.
QStringList removingCategories(const CategoryTree& tree);

// "Remove Data Prior To: dd/mm/yyyy" or "Remove All Selected Data".
QString modeText(bool priorTo, const QDate& cutOff);
