#pragma once

// A value to bind to a statement parameter, or a value fetched from a result column.
// A fetched value keeps the column's own type (its raw bytes and description) so it can
// be bound back unchanged: a key is deleted in the type of the column it came from.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <cstdint>

namespace db {

// How Firebird describes a column or parameter in a message.
struct ColumnType {
    unsigned type = 0; // SQL_LONG, SQL_VARYING, ... without the nullable bit
    int subType = 0;
    unsigned length = 0; // bytes in the message, without the varying length word
    int scale = 0;
    unsigned charSet = 0;

    bool operator==(const ColumnType&) const = default;
};

class DbValue {
public:
    enum class Kind { Null, Int32, Int64, Double, Text, Date, Timestamp, Column };

    DbValue() = default;
    static DbValue null() { return DbValue(); }
    static DbValue int32(std::int32_t v);
    static DbValue int64(std::int64_t v);
    static DbValue real(double v);
    static DbValue text(const QString& v);
    static DbValue date(const QDate& v);
    static DbValue timestamp(const QDateTime& v);
    // Raw message bytes of a fetched column (for VARCHAR the length word and the data).
    static DbValue column(const ColumnType& type, QByteArray raw);

    Kind kind() const { return fKind; }
    bool isNull() const { return fKind == Kind::Null; }
    std::int64_t integer() const { return fInt; }
    double realValue() const { return fReal; }
    const QString& textValue() const { return fText; }
    const QDateTime& dateTime() const { return fDateTime; }
    const ColumnType& columnType() const { return fColumnType; }
    const QByteArray& raw() const { return fRaw; }

private:
    Kind fKind = Kind::Null;
    std::int64_t fInt = 0;
    double fReal = 0;
    QString fText;
    QDateTime fDateTime;
    ColumnType fColumnType;
    QByteArray fRaw;
};

// A value as a store outside Firebird keeps it without loss: whole numbers (and booleans)
// as integers, exact decimals as the text of the decimal, dates and times as ISO 8601 text,
// floating-point numbers as reals, texts as their stored bytes, binary data as bytes. A blob
// holds its id until the caller reads it on the connection.
struct PlainValue {
    enum class Kind { Null, Integer, Real, Text, Bytes, TextBlob, BinaryBlob };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    QByteArray bytes;
};

// How a column of that type is declared where its plain values are kept: "INTEGER", "REAL",
// "TEXT" or "BLOB". Exact decimals are "TEXT", so no store turns them into reals.
QString plainColumnType(const ColumnType& type);

// A fetched column value (DbValue::column), a bound number or text, or a null, as a plain
// value.
PlainValue plainValue(const DbValue& value);

} // namespace db
