/*
 * Lists the candidate folders under "sparse" in order of preference and returns the first that
 * passes the image-file check. That check looks only for the file's presence and does not read its
 * contents.
 */
#include "alignment/training_model_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace zorv {

bool holdsModelImages(const QString &modelFolder)
{
    return QFileInfo(modelFolder + QStringLiteral("/images.bin")).isFile()
           || QFileInfo(modelFolder + QStringLiteral("/images.txt")).isFile();
}

QString trainingModelFolder(const QString &dataFolder)
{
    const QString sparse = dataFolder + QStringLiteral("/sparse");
    QStringList candidates{sparse + QStringLiteral("/0"), sparse};
    QStringList numbered = QDir(sparse).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Names that are not whole unsigned numbers, such as "0_old" or "-1", drop out, which also
    // lets the sort below convert each name.
    numbered.erase(std::remove_if(numbered.begin(), numbered.end(),
                                  [](const QString &name) {
                                      bool number = false;
                                      name.toUInt(&number);
                                      return !number;
                                  }),
                   numbered.end());
    // Compared as numbers: as text, "10" would come before "2".
    std::sort(numbered.begin(), numbered.end(), [](const QString &a, const QString &b) { return a.toUInt() < b.toUInt(); });
    for (const QString &name : numbered)
        candidates.append(sparse + u'/' + name);
    for (const QString &candidate : candidates)
        if (holdsModelImages(candidate))
            return candidate;
    return {};
}

} // namespace zorv
