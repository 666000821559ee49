#pragma once

#include "core/json.h"
#include "training/file_preset_storage.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

namespace zorv {

// The find text the detector is asked for: terms split at ASCII, full-width and ideographic
// commas, trimmed, the few Korean words it knows turned into English, the rest lower-cased, joined
// by ", ". Empty when nothing but commas and blanks was typed.
[[nodiscard]] QString maskFindText(const QString &text);
// The terms of a normalized find text that hold a character the detector cannot take (anything
// but a-z, digits, blank and - ' . / &), in order.
[[nodiscard]] QStringList maskNonEnglishTerms(const QString &normalized);

// One chip of the mask editor's find bar.
struct MaskFindPreset {
    QString text;                   // normalized find text, never empty
    std::optional<QString> label;   // the user's name, trimmed and never empty
    std::optional<QString> builtIn; // "person" or "car" for the built-in chips

    [[nodiscard]] QString displayLabel() const;
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<MaskFindPreset> fromJson(const Json &value);
    bool operator==(const MaskFindPreset &) const = default;
};

// A change the user can mend (empty text, a word the detector cannot take, a repeated text, a
// long label, too many presets); `message` is translated and shown as it is.
struct MaskFindPresetException {
    QString message;
};

// What a change of the list came to: refused with a message the user can act on, or made in
// memory and written (`writeError` when the file could not be written; the change stays in memory
// and a later write stores it).
struct MaskFindPresetChange {
    std::optional<MaskFindPresetException> refused;
    QString writeError;
    std::optional<MaskFindPreset> preset; // the preset added

    [[nodiscard]] bool ok() const { return !refused && writeError.isEmpty(); }
};

// The user's find presets, one list for the whole application in
// "presets/mask_find_presets.json" under the per-user application-support folder. UI thread.
class MaskFindPresetStore : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxPresets = 20;
    static constexpr int maxLabelLength = 30;

    explicit MaskFindPresetStore(QString path, QObject *parent = nullptr);

    [[nodiscard]] static QString defaultPath();
    [[nodiscard]] static QList<MaskFindPreset> defaults();
    // A store over the default file, loaded; `error` (when given) gets a read failure's text.
    [[nodiscard]] static std::unique_ptr<MaskFindPresetStore> open(QString *error = nullptr);

    // Reads the file: none means the defaults; an unreadable one is set aside with one warning
    // line and the defaults are used. Answers the text of a read failure that the caller must see
    // (an unreadable file that cannot even be set aside), empty otherwise.
    QString load();

    [[nodiscard]] QList<MaskFindPreset> items() const { return _presets; }
    [[nodiscard]] bool isDefault() const;
    [[nodiscard]] QString path() const { return _storage.path(); }

    QCoro::Task<MaskFindPresetChange> add(QString label, QString text);
    QCoro::Task<MaskFindPresetChange> update(int index, QString label, QString text);
    QCoro::Task<MaskFindPresetChange> remove(int index);
    QCoro::Task<MaskFindPresetChange> move(int from, int to);
    QCoro::Task<MaskFindPresetChange> restoreDefaults();

    // The checks of a new or edited preset, leaving the preset at `skip` out of the duplicate test.
    [[nodiscard]] std::variant<MaskFindPreset, MaskFindPresetException> validate(const QString &text, const QString &label,
                                                                                 int skip = -1) const;
    [[nodiscard]] QByteArray encode() const;

signals:
    void presetsChanged();

private:
    QCoro::Task<MaskFindPresetChange> save(MaskFindPresetChange change);

    FilePresetStorage _storage;
    QList<MaskFindPreset> _presets;
};

} // namespace zorv
