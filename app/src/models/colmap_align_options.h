#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// One COLMAP option a user may set for an alignment.
struct ColmapCommandOption {
    QString name;                       // COLMAP's own name, without dashes ("Mapper.min_num_matches")
    QString defaultValue;               // text; may be empty ("ImageReader.mask_path")
    std::optional<QStringList> choices; // the only values allowed, when set
    bool flag = false;                  // a 0/1 switch
};

struct ColmapCommand {
    QString name;  // COLMAP command ("feature_extractor")
    QList<ColmapCommandOption> options;
};

// The catalogue of user-settable COLMAP options, by command. Both orders are data: they decide the
// rows of the settings dialog and the order of the per-command maps handed to the alignment.
class ColmapAlignOptions
{
public:
    [[nodiscard]] static const QList<ColmapCommand> &commands();
    // nullptr when the catalogue does not name the command / the option.
    [[nodiscard]] static const ColmapCommand *command(const QString &name);
    [[nodiscard]] static const ColmapCommandOption *option(const QString &command, const QString &name);
};

} // namespace zorv
