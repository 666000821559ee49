#pragma once

#include <QCoroTask>
#include <QString>

namespace zorv {

class CommandService;

// Shows a folder in the system's file browser: "explorer <folder>" on Windows, "xdg-open
// <folder>" elsewhere, started through the CommandService given (no shell; the folder is one
// argument) at the studio's priority and left running when the studio ends.
class FileExplorer
{
public:
    // True when the browser was started and reported success. A folder that does not exist is
    // not opened (false).
    static QCoro::Task<bool> openFolder(CommandService &commands, QString folder);
    // Shows a file's folder with the file selected: "explorer /select,<path>" on Windows (two
    // arguments, the path with backslashes); elsewhere the folder is opened, as the desktop's
    // file browsers take no common selection argument. False when the file does not exist.
    static QCoro::Task<bool> revealFile(CommandService &commands, QString file);
};

} // namespace zorv
