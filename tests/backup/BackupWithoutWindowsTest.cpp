// The backup component's front with controls, linked into a program that runs a core
// application only, as the command line does: it must refuse to start, and say why.

#include "backup/BackupDialog.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(TBackupWithoutWindows, CannotCreateItsControlsAndSaysSo) {
    // This executable runs a core application: there is nothing to show a control with.
    try {
        TBackup backup;
        FAIL() << "created without a window system";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The backup component needs a window system");
    }
}
