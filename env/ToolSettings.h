#pragma once

// The tool's own settings, kept under "SOFTWARE\Velmora\Brevik\Dolvane" in the product
// line's store. They are read without the store's write-back: a setting the administrator
// never made is not created empty.

#include <QString>

inline const QString kToolSection = QStringLiteral("Dolvane");

// The text value name of the tool's key, or an empty text when it is not set.
QString readToolSetting(const QString& name);

// "ArchiveFolder": the folder every run of the window and of scheduled runs writes its
// archive of removed rows into; empty when runs write none.
QString archiveFolderSetting();
