/*
 * Maps each cleaning category to the tables it cleans and hands them, one at a time, to the shared
 * TableCleaner. Sales and pricing tables are each given a table name, date columns joined by ';'
 * and a generator name. Purchases first collect the ORDER_ID values of the headers the prior-to
 * selection finds, clean the detail tables against that list, and clean the headers last. The
 * query passed in is reused for that collection, so it is closed before and after use.
 */
#include "cleaning/CategoryRules.h"

#include "cleaning/TableCleaner.h"
#include "db/DbError.h"
#include "db/Query.h"

#include <array>
#include <optional>

namespace {

// CleanTable runs in the order of this array.
constexpr std::array<SelectRule, 14> sales{{
    {"TBL_SALES_SPO", "", ""},
    {"TBL_SALES", "TRANS_DATE;SALES_DATE", "GEN_SALES_ID"},
    {"TBL_SALES_EX", "TRANS_DATE", ""},
    {"TBL_SALES_TRX", "SALES_DATE", ""},
    {"TBL_SALES_PAYMENT_SUMMARY", "TRANS_DATE", "GEN_SPSUM_ID"},
    {"TBL_HSALES", "TRANS_DATE", "GEN_HSALES_ID"},
    {"TBL_PROMO_SALES", "TRANS_DATE", "GEN_PSALES_ID"},
    {"TBL_LIVE_SALES", "TRANS_DATE;SALES_DATE", ""},
    {"TBL_POS_IMPORTS", "TRANS_DATE;PROCESS_DATE", "GEN_POS_IMPORTS"},
    {"TBL_SERVICES", "TRANS_DATE", "GEN_SERV_ID"},
    {"TBL_VOIDS", "TRANS_DATE;SALES_DATE", "GEN_VOIDS"},
    {"TBL_PROMO_HITS", "TRANS_DATE;SALES_DATE", "GEN_PHIT_ID"},
    {"TBL_PROMO_FPHITS", "TRANS_DATE;SALES_DATE", "GEN_FPHIT_ID"},
    {"TBL_DAILY_SALES", "TRANS_DATE", "GEN_DAILY_SALES"},
}};

// The boolean says whether the table is given the header id list. A table marked false gets a null
// list even in prior-to mode.
constexpr std::array<IdListRule, 5> orderDetails{{
    {"TBL_ORDER_BUNKERED", "ORDER_ID", true, ""},
    {"TBL_ORDER_TANK_DETAIL", "ORDER_ID", true, ""},
    {"TBL_ORDER_VAT_BREAKDOWN", "ORDER_ID", false, ""},
    {"TBL_CINVOICE_PAYMENTS", "ORDER_ID", true, "GEN_IPAY_ID"},
    {"TBL_ORDER_DETAIL", "ORDER_ID", true, "GEN_ORDER_LINE"},
}};

constexpr SelectRule orderHeader{"TBL_ORDER_HEADER", "SENT_DATE;DELIVERED_DATE;INV_DATE",
                                 "GEN_ORDER_ID"};

constexpr std::array<SelectRule, 2> pricing{{
    {"TBL_STOCK_PRICES", "VALID_FROM", "GEN_PRICE_ID"},
    {"TBL_AUDIT_RECORDS", "EDITED_DATE", "GEN_AUDIT_ID"},
}};

// Every rule text is an ASCII table or column name, so Latin-1 conversion keeps it as written.
QString q(const char* text) {
    return QString::fromLatin1(text);
}

} // namespace

std::span<const SelectRule> salesRules() {
    return sales;
}
std::span<const IdListRule> orderDetailRules() {
    return orderDetails;
}
const SelectRule& orderHeaderRule() {
    return orderHeader;
}
std::span<const SelectRule> pricingRules() {
    return pricing;
}

CategoryRules::CategoryRules(TableCleaner& cleaner, db::Query& q1) : fCleaner(cleaner), fQ1(q1) {}

void CategoryRules::DoSales() {
    for (const SelectRule& r : sales)
        fCleaner.CleanTable(q(r.table), q(r.dates), q(r.generator), true);
}

void CategoryRules::DoPricing() {
    for (const SelectRule& r : pricing)
        fCleaner.CleanTable(q(r.table), q(r.dates), q(r.generator), true);
}

// Returns an empty list when the headers have no usable date column. Otherwise it returns the
// ORDER_ID of each header row the cut-off query returns, in row order. It throws DbError if the
// result has no ORDER_ID column.
std::vector<qint32> CategoryRules::collectOrderIds() {
    std::vector<qint32> ids;
    fQ1.Close();
    // A station without the headers (or without any of their dates) has no list: the
    // detail tables that take one keep their rows.
    const QString dates = fCleaner.usableDates(q(orderHeader.table), q(orderHeader.dates));
    if (dates.isEmpty())
        return ids;
    fQ1.SetSQL(fCleaner.GenerateSQLQuery(q(orderHeader.table), dates));
    fCleaner.bindCutOff();
    const db::ResultSet rows = fQ1.Open();
    const int column = rows.columnIndex(QStringLiteral("ORDER_ID"));
    // The check comes before reserving or reading, so a missing column never yields a partial
    // list.
    if (column < 0)
        throw db::DbError(QStringLiteral("collect order ids"),
                          QStringLiteral("Field 'ORDER_ID' not found in TBL_ORDER_HEADER"));
    ids.reserve(size_t(rows.rowCount()));
    for (qsizetype r = 0; r < rows.rowCount(); ++r)
        ids.push_back(rows.asInt32(r, column));
    fQ1.Close();
    return ids;
}

void CategoryRules::DoOrders() {
    // In remove-all mode there is no list: the detail tables are emptied outright.
    std::optional<std::vector<qint32>> idList;
    if (fCleaner.priorToMode())
        idList = collectOrderIds();
    // The ids are the ORDER_ID values of the headers the prior-to selection finds.
    const IdSource headers{q(orderHeader.table), q(orderHeader.dates), QStringLiteral("ORDER_ID")};
    for (const IdListRule& r : orderDetails) {
        // In prior-to mode with ids {5, 9}, TBL_ORDER_DETAIL gets a pointer to that list and
        // TBL_ORDER_VAT_BREAKDOWN gets nullptr. In remove-all mode every detail table gets
        // nullptr.
        const std::vector<qint32>* list = r.takesIdList && idList ? &*idList : nullptr;
        fCleaner.CleanTable(q(r.table), q(r.keyField), list, q(r.generator), true, &headers);
    }
    // The id list was read from the header rows, so the headers are cleaned only after every
    // detail table is done.
    fCleaner.CleanTable(q(orderHeader.table), q(orderHeader.dates), q(orderHeader.generator), true);
}

void CategoryRules::runRule(int categoryId) {
    switch (categoryId) {
    case categorySales:
        DoSales();
        break;
    case categoryPurchases:
        DoOrders();
        break;
    case categoryPricing:
        DoPricing();
        break;
    // Category ids outside these three are ignored.
    default:
        break;
    }
}
