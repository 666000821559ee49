#pragma once

#include "results/ply_header_info.h"
#include "results/result_registry.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace zorv {

// One titled block of result facts; every text is already translated.
struct ResultDetailSection {
    QString title;
    QList<std::pair<QString, QString>> rows;  // label, value
    std::optional<QString> note;
};

// The facts of one result file, in display order: file, quality, then the training record's
// sections (or a note that there is none).
[[nodiscard]] QList<ResultDetailSection> resultDetailSections(const QString &fileName,
                                                              const std::optional<PlyHeaderInfo> &header, bool isQwil,
                                                              const QDateTime &modified,
                                                              const std::optional<ResultRecord> &record, qint64 size);
[[nodiscard]] ResultDetailSection resultQualitySection(const ResultMetrics &metrics);
// The quality section as lines for a notice: its title, "label: value" rows, then its note. From
// stored metrics JSON; figures that are there without the rest of a full record (no evaluation
// date, say) still read as rows. Empty when no figure is there. Never the JSON itself.
[[nodiscard]] QString resultQualityText(const Json &metrics);
// The clipboard text: "[title]", "label: value" lines, the note only for sections without rows.
[[nodiscard]] QString resultDetailsText(const QList<ResultDetailSection> &sections);
[[nodiscard]] QList<std::pair<QString, QString>> flattenAlignSettings(const Json &align);

// The preset a record names, in the screen's language: the built-ins' stored names ("Quick",
// "Normal", "Detail", "Custom") as their tiles read; any other name (an engine's own) as stored.
[[nodiscard]] QString presetDisplayName(const QString &stored);

// "0 KB", "1.0 MB", "1.00 GB".
[[nodiscard]] QString formatResultSize(qint64 bytes);
// Local "yyyy-MM-dd HH:mm:ss".
[[nodiscard]] QString formatResultDate(const QDateTime &moment);
// "1,234,567".
[[nodiscard]] QString groupedCount(qint64 value);
// "HH:MM:SS"; hours are not wrapped.
[[nodiscard]] QString formatElapsedSeconds(qint64 seconds);

// The translated reason a new name (`text` before the fixed extension) is refused, or none.
[[nodiscard]] std::optional<QString> validateResultName(const QString &text, const QString &extension,
                                                        const QString &folder, const QString &currentName);

} // namespace zorv
