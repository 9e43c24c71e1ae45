#include "cleaning/RunPlan.h"

#include "cleaning/CategoryRules.h"

namespace {

QString yesNo(bool value, const QString& yes) {
    return value ? yes : QStringLiteral("no");
}

} // namespace

QStringList removingCategories(const CategoryTree& tree) {
    QStringList names;
    for (int i = 0; i < tree.count(); ++i) {
        const int id = tree.categoryId(i);
        if (tree.isTicked(i) &&
            (id == categorySales || id == categoryPurchases || id == categoryPricing))
            names << tree.text(i);
    }
    return names;
}

QString modeText(bool priorTo, const QDate& cutOff) {
    if (!priorTo)
        return QStringLiteral("Remove All Selected Data");
    return QStringLiteral("Remove Data Prior To: ") +
           (cutOff.isValid() ? cutOff.toString(QStringLiteral("dd/MM/yyyy"))
                             : QStringLiteral("no date"));
}

QStringList RunPlan::lines() const {
    QStringList out;
    out << (dryRun ? QStringLiteral("Dry run of ") : QStringLiteral("Cleaning ")) + file;
    QString mode = modeText(priorTo, cutOff);
    if (priorTo && cutOff.isValid())
        mode += QStringLiteral(" (rows dated before this day)");
    else if (!priorTo)
        mode += QStringLiteral(" (every row of the categories below)");
    out << QStringLiteral("Mode: ") + mode;
    out << QStringLiteral("Removes: ") +
               (removing.isEmpty() ? QStringLiteral("nothing (no ticked category removes data)")
                                   : removing.join(QStringLiteral(", ")));
    if (dryRun) {
        out << QStringLiteral("Backup: no (a dry run changes nothing)");
        out << QStringLiteral("Compression: no (a dry run changes nothing)");
    } else {
        out << QStringLiteral("Backup: ") +
                   yesNo(backup, QStringLiteral("yes, before anything is removed"));
        out << QStringLiteral("Compression: ") + yesNo(compress, QStringLiteral("yes"));
    }
    return out;
}
