// The file operations that must hold through a kill or a crash, on real files in a
// temporary folder. A live process's lock is another open file's flock: locks of separate
// opens conflict within one process as between two.

#include "env/FileSafety.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Holds a file or folder locked as a live run or backup does.
UniqueFd lockedBy(const QString& path) {
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(fd.get(), 0) << path.toStdString();
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    return fd;
}

TEST(RenameNoReplace, TakesAFreeNameAndNeverReplacesATakenOne) {
    TempDir dir;
    writeFile(dir.file("new"), "new");
    writeFile(dir.file("kept"), "kept");
    EXPECT_FALSE(renameNoReplace(dir.file("new"), dir.file("kept")));
    EXPECT_EQ(fileBytes(dir.file("kept")), "kept");
    EXPECT_EQ(fileBytes(dir.file("new")), "new");

    EXPECT_TRUE(renameNoReplace(dir.file("new"), dir.file("free")));
    EXPECT_EQ(entries(dir.path()), QStringList({"free", "kept"}));
    EXPECT_THROW(renameNoReplace(dir.file("missing"), dir.file("other")), FileError);
}

TEST(RenameOver, ReplacesInOneStepAndNamesTheTargetWhenRefused) {
    TempDir dir;
    writeFile(dir.file("new"), "new");
    writeFile(dir.file("old"), "old");
    renameOver(dir.file("new"), dir.file("old"));
    EXPECT_EQ(entries(dir.path()), QStringList({"old"}));
    EXPECT_EQ(fileBytes(dir.file("old")), "new");
    try {
        renameOver(dir.file("missing"), dir.file("old"));
        FAIL() << "renamed a file that is not there";
    } catch (const FileError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), dir.file("old") + ": No such file or directory");
    }
    EXPECT_EQ(fileBytes(dir.file("old")), "new");
}

TEST(SweepUnlocked, RemovesOnlyWhatNoLiveProcessHoldsAndNeverFollowsALink) {
    TempDir dir;
    const QString folder = dir.file("f");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(dir.file("elsewhere")));
    writeFile(dir.file("elsewhere/target"), "not ours");
    writeFile(folder + "/.a.part1", "dead");
    writeFile(folder + "/.a.part2", "live");
    writeFile(folder + "/.a.part-too-long", "dead, but not a name of ours");
    writeFile(folder + "/b.keep", "no match");
    ASSERT_TRUE(QDir().mkpath(folder + "/.a.part3"));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere/target"), folder + "/.a.part4"));
    ASSERT_TRUE(QDir().mkpath(folder + "/x.part.d/inner"));
    writeFile(folder + "/x.part.d/inner/file", "dead folder");
    ASSERT_TRUE(QDir().mkpath(folder + "/y.part.d"));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), folder + "/z.part.d"));

    const UniqueFd liveFile = lockedBy(folder + "/.a.part2");
    const UniqueFd liveFolder = lockedBy(folder + "/y.part.d");
    EXPECT_EQ(sweepUnlocked(folder, ".a.part*", SweptKind::Files,
                            [](const QString& name) { return name.size() == 8; }),
              1);
    EXPECT_EQ(sweepUnlocked(folder, "*.part.d", SweptKind::Folders), 1);

    EXPECT_EQ(entries(folder), QStringList({".a.part-too-long", ".a.part2", ".a.part3", ".a.part4",
                                            "b.keep", "y.part.d", "z.part.d"}));
    EXPECT_EQ(fileBytes(dir.file("elsewhere/target")), "not ours");
}

TEST(MakePrivateFolder, IsForThisAccountOnlyAndNeverTakesAnExistingFolder) {
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("SHOP.fbk.part")));
    writeFile(dir.file("SHOP.fbk.part/mine"), "x");
    const QString made = makePrivateFolder(dir.file("SHOP.fbk"), ".part");
    EXPECT_EQ(made, dir.file("SHOP.fbk.part2"));
    EXPECT_EQ(QFileInfo(made).permissions() & 0x0077, 0);
    EXPECT_TRUE(QDir(made).isEmpty());
    EXPECT_THROW(makePrivateFolder(dir.file("missing/SHOP.fbk"), ".part"), FileError);
}

TEST(CopyFileData, AShortReadFailsTheCopyAndNamesTheSource) {
    constexpr qint64 mb = 1024 * 1024;
    struct Case {
        const char* name;
        qint64 cutAt; // where the file ends once the copy has read its first chunk
    };
    // A cut between two of the copy's chunks ends the next read with nothing; a cut inside
    // one gives a short read first, which is no end of the file either.
    const Case cases[] = {
        {"at a chunk's end", mb},
        {"inside a chunk", mb + 4096 + 17},
        {"a byte short", 3 * mb - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("source"), QByteArray(3 * mb, 'x'));
        const UniqueFd in(::open(QFile::encodeName(dir.file("source")).constData(), O_RDONLY));
        const UniqueFd out(::open(QFile::encodeName(dir.file("target")).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL, 0600));
        // The file shrinks under the copy after its first chunk, as a file truncated by
        // another program does.
        bool cut = false;
        setCopyReadFault([&](const QString&, qint64 offset) {
            if (offset > 0 && !cut) {
                cut = true;
                EXPECT_EQ(::truncate(QFile::encodeName(dir.file("source")).constData(), c.cutAt),
                          0);
            }
            return 0;
        });
        try {
            copyFileData(in.get(), dir.file("source"), out.get(), dir.file("target"), "test-copy");
            ADD_FAILURE() << "a short copy passed";
        } catch (const FileError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      dir.file("source") + QStringLiteral(": the file ended after %1 of %2 bytes")
                                               .arg(c.cutAt)
                                               .arg(3 * mb));
        }
        setCopyReadFault({});
    }
}

} // namespace
