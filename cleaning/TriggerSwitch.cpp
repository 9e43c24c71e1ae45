/*
 * Lists triggers and switches one on or off through the shared query q1. Each method closes q1
 * before and after its statement, so it finds the query free and leaves it free for the next user.
 */
#include "cleaning/TriggerSwitch.h"

#include "db/Query.h"
#include "db/StatementBuilder.h"

std::vector<ListedTrigger> TriggerSwitch::listTriggers() {
    fQ1.Close();
    fQ1.SetSQL(db::StatementBuilder::listTriggers());
    const db::ResultSet rows = fQ1.Open();
    // Columns are found by name in the result, so the order of the listing's columns does not
    // matter.
    const int column = rows.columnIndex(QStringLiteral("RDB$TRIGGER_NAME"));
    const int inactive = rows.columnIndex(QStringLiteral("RDB$TRIGGER_INACTIVE"));
    std::vector<ListedTrigger> listed;
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        // A null flag counts as active, as the engine treats it.
        const bool active = rows.isNull(r, inactive) || rows.asInt32(r, inactive) == 0;
        listed.push_back({rows.asString(r, column), active});
    }
    fQ1.Close();
    return listed;
}

void TriggerSwitch::SetTriggerStatus(const QString& trigger, bool setActive) {
    fQ1.Close();
    fQ1.SetSQL(db::StatementBuilder(fQ1.dialect()).alterTrigger(trigger, setActive));
    fQ1.ExecSQL();
    fQ1.Close();
}
