#pragma once

#include <QCoroTask>
#include <QString>

namespace zorv {

// Shows a folder in the system's file browser: "explorer <folder>" on Windows, "xdg-open
// <folder>" elsewhere, started through CommandService (no shell; the folder is one argument).
class FileExplorer
{
public:
    // True when the browser was started and reported success. A folder that does not exist is
    // not opened (false).
    static QCoro::Task<bool> openFolder(QString folder);
};

} // namespace zorv
