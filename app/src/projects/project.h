#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "core/json.h"

namespace zorv {

// One row of the project registry, as of the last read. Dates are whole seconds (the registry
// drops the fraction) and read back in local time.
struct Project {
    qint64 id = 0;
    QString name;
    QString path;  // the project folder, or "cloud://" + the cloud id
    std::optional<QString> outputPath;  // never written; NULL in every row
    qint64 trainCount = 0;
    QDateTime createDate;
    QDateTime updateDate;
    std::optional<qint64> trainTime;  // never written; NULL or 0
    bool is360Panorama = false;
    bool is360V2Pipeline = false;

    [[nodiscard]] bool isCloud() const;
    // The text after "cloud://" for a cloud path, else empty.
    [[nodiscard]] QString cloudId() const;

    [[nodiscard]] Project withName(const QString &value) const;
    [[nodiscard]] Project withUpdateDate(const QDateTime &value) const;

    [[nodiscard]] QString toString() const;
    // Dates as milliseconds since the epoch.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static Project fromJson(const Json &json);

    friend bool operator==(const Project &a, const Project &b);
    friend bool operator!=(const Project &a, const Project &b) { return !(a == b); }
};

size_t qHash(const Project &project, size_t seed = 0);

// A partial row for inserts and updates: an absent value leaves the column to its default (insert)
// or unchanged (update). The nullable columns nest a second optional for "present, NULL".
struct ProjectsCompanion {
    std::optional<qint64> id;
    std::optional<QString> name;
    std::optional<QString> path;
    std::optional<std::optional<QString>> outputPath;
    std::optional<qint64> trainCount;
    std::optional<QDateTime> createDate;
    std::optional<QDateTime> updateDate;
    std::optional<std::optional<qint64>> trainTime;
    std::optional<bool> is360Panorama;
    std::optional<bool> is360V2Pipeline;

    [[nodiscard]] QString toString() const;
};

// Registry encodings: whole seconds since the epoch, read back as local time.
[[nodiscard]] qint64 toRegistrySeconds(const QDateTime &date);
[[nodiscard]] QDateTime fromRegistrySeconds(qint64 seconds);

} // namespace zorv
