// The lines of a backup or restore service put back together from the parts the services
// manager hands over, wherever a line was split between two answers.

#include "db/ServiceLines.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

const QString done = QStringLiteral("finishing, closing, and going home");

struct Fed {
    QStringList lines;
    bool completedBeforeFinish = false;
    bool completed = false;
};

Fed feedAll(const QList<QByteArray>& parts) {
    Fed fed;
    db::ServiceLines lines(done, [&](const QString& line) { fed.lines << line; });
    for (const QByteArray& part : parts)
        lines.feed(part);
    fed.completedBeforeFinish = lines.completed();
    lines.finish();
    fed.completed = lines.completed();
    return fed;
}

TEST(ServiceLines, ALineSplitBetweenTwoAnswersIsHandedOnWhole) {
    // The engine ends each whole line with a space where the utility wrote its line break.
    struct Case {
        const char* name;
        QList<QByteArray> parts;
        QStringList lines;
    };
    const Case cases[] = {
        {"whole lines",
         {"gbak:restoring data for table TBL_STOCK ", "gbak:200 records restored "},
         {"gbak:restoring data for table TBL_STOCK", "gbak:200 records restored"}},
        // As seen under load: the table's rows were counted for the table before it.
        {"split in a word",
         {"gbak:restoring data for table TBL_STOCK ", "gbak:200 records restored ",
          "gbak:restoring data fo", "r table TBL_AUDIT_RECORDS ", "gbak:100 records restored "},
         {"gbak:restoring data for table TBL_STOCK", "gbak:200 records restored",
          "gbak:restoring data for table TBL_AUDIT_RECORDS", "gbak:100 records restored"}},
        {"split right after a space",
         {"gbak:restoring data ", "for table TBL_STOCK ", "gbak:200 records restored "},
         {"gbak:restoring data for table TBL_STOCK", "gbak:200 records restored"}},
        {"split right after the prefix",
         {"gbak:", "restoring data for table TBL_STOCK "},
         {"gbak:restoring data for table TBL_STOCK"}},
        {"split inside the prefix",
         {"gbak:200 records restored ", "gb", "ak:restoring data for table T "},
         {"gbak:200 records restored", "gbak:restoring data for table T"}},
        {"three parts",
         {"gbak:writing ", "data for ", "table T "},
         {"gbak:writing data for table T"}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed fed = feedAll(c.parts);
        EXPECT_EQ(fed.lines, c.lines);
        EXPECT_FALSE(fed.completed);
    }
}

TEST(ServiceLines, TheLastLineCountsWhenItIsWholeEvenIfItCameInParts) {
    const Fed whole = feedAll({"gbak:restoring data for table T ", "gbak:" + done.toUtf8() + " "});
    EXPECT_TRUE(whole.completed);
    EXPECT_EQ(whole.lines.last(), QStringLiteral("gbak:") + done);

    const Fed split = feedAll({"gbak:finishing, closing, ", "and going home "});
    EXPECT_TRUE(split.completed);
    EXPECT_EQ(split.lines, QStringList{QStringLiteral("gbak:") + done});

    // A run cut off in its last line did not complete.
    const Fed cut = feedAll({"gbak:finishing, closing, "});
    EXPECT_FALSE(cut.completed);
}

} // namespace
