#pragma once

// What a run refuses before it starts, asked of a dropped file at the drop and again at
// Start, so the window says "no" in the run's own plain words before anything is asked or
// copied: a file that is no database, has a second name or sits where its replacement
// cannot be made, a database another program has open, too little room for the work.

#include <QString>

// The run's refusal of the dropped file fGDB (any form the product lists; a run with
// compression when compress is set), or an empty text when the run could start. The file
// is only read (its header page) and locked, never attached: an attachment writes the
// header page. Nothing outlives the call.
QString startRefusal(const QString& fGDB, bool compress);
// The part of it that a resolved plan has not checked yet, for its local file: in use by
// another program, or too little room for the work.
QString readyRefusal(const QString& local, bool compress);
