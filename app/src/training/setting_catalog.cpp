/*
 * Builds the lists of setting rows, grouped into sections, for the two setting groups. The align
 * list starts with a hand-written basic section and then turns the COLMAP command table into one
 * section per command. The modeling list is derived from the option table of the chosen model,
 * with each option sorted into a bucket by its key. Rows carry ids, translated texts, a control
 * kind and, for some, a condition naming another row and the value it must have. Nothing is cached
 * between calls except constant lookup tables, so a list reflects the arguments and the language
 * at the time it was built.
 */
#include "training/setting_catalog.h"

#include "alignment/colmap_align_options.h"
#include "core/translations.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace zorv {

QString settingGroupName(SettingGroup group)
{
    return group == SettingGroup::Align ? u"align"_s : u"modeling"_s;
}

// Reverse of settingGroupName; the match is exact and case-sensitive, and any other name gives no
// group instead of a default.
std::optional<SettingGroup> settingGroupFromName(const QString &name)
{
    if (name == u"align"_s)
        return SettingGroup::Align;
    if (name == u"modeling"_s)
        return SettingGroup::Modeling;
    return std::nullopt;
}

// Case-insensitive substring search over label, code and hint; choices and their notes are not
// searched. An empty query matches every row, so clearing the search shows the full list.
bool SettingRow::matches(const QString &query) const
{
    if (query.isEmpty())
        return true;
    const QString q = query.toLower();
    return label.toLower().contains(q) || code.toLower().contains(q) || (!hint.isEmpty() && hint.toLower().contains(q));
}

namespace {

// Shared start for the hand-written align rows. Label and hint are passed as translation keys,
// while the code is shown as given; an empty hint key leaves the hint empty without a lookup.
SettingRow catalogRow(QString id, QString labelKey, QString code, QString hintKey, SettingControl control)
{
    SettingRow row;
    row.id = std::move(id);
    row.group = SettingGroup::Align;
    row.label = t(labelKey);
    row.code = std::move(code);
    row.hint = hintKey.isEmpty() ? QString() : t(hintKey);
    row.control = control;
    return row;
}

// Keyed by the same names that cameraModels() lists, so a model added there needs an entry here to
// have a note. The texts are plain literals and do not go through t().
const QHash<QString, QString> &cameraModelNotes()
{
    static const QHash<QString, QString> notes{
        {u"OPENCV"_s, u"Standard lens · detailed distortion"_s},
        {u"SIMPLE_RADIAL"_s, u"Standard lens · simple distortion"_s},
        {u"PINHOLE"_s, u"No distortion · undistorted images, 3D renders"_s},
        {u"OPENCV_FISHEYE"_s, u"Fisheye / ultra-wide · action cams"_s}};
    return notes;
}

const QStringList &cameraModels()
{
    static const QStringList models{u"OPENCV"_s, u"SIMPLE_RADIAL"_s, u"PINHOLE"_s, u"OPENCV_FISHEYE"_s};
    return models;
}

// Gives an empty string for a command not in the table; align() then uses the raw command name as
// the section title.
QString commandTitleKey(const QString &command)
{
    static const QHash<QString, QString> keys{
        {u"feature_extractor"_s, u"training_catalog_section_feature_extraction"_s},
        {u"exhaustive_matcher"_s, u"training_catalog_section_feature_matching"_s},
        {u"sequential_matcher"_s, u"training_catalog_section_sequential_matching"_s},
        {u"spatial_matcher"_s, u"training_catalog_section_spatial_matching"_s},
        {u"mapper"_s, u"training_catalog_section_reconstruction"_s},
        {u"image_undistorter"_s, u"training_catalog_section_undistortion"_s},
        {u"model_orientation_aligner"_s, u"training_catalog_aligner_orientation"_s},
        {u"model_aligner"_s, u"training_catalog_section_gps_alignment"_s}};
    return keys.value(command);
}

// The pair is the id of a row in the basic section and the value that row must have, for example
// {"matcher", "spatial"} for all options of spatial_matcher. No value means the option does not
// depend on another row.
std::optional<std::pair<QString, QString>> commandCondition(const QString &command, const QString &option,
                                                            bool is360)
{
    using Condition = std::pair<QString, QString>;
    if (command == u"sequential_matcher"_s)
        return Condition{u"matcher"_s, u"sequential"_s};
    if (command == u"spatial_matcher"_s)
        return Condition{u"matcher"_s, u"spatial"_s};
    // Of the mapper options, just these three depend on the global mapper being off; the others
    // carry no condition.
    if (command == u"mapper"_s
        && (option == u"Mapper.ba_global_frames_ratio"_s || option == u"Mapper.ba_global_points_ratio"_s
            || option == u"Mapper.ba_global_ignore_redundant_points3D"_s))
        return Condition{u"use_global_mapper"_s, u"false"_s};
    // align() offers no aligner row for 360 input, so the orientation options are left without a
    // condition there.
    if (command == u"model_orientation_aligner"_s && !is360)
        return Condition{u"aligner"_s, u"orientation"_s};
    if (command == u"model_aligner"_s)
        return Condition{u"aligner"_s, u"gps"_s};
    return std::nullopt;
}

QString alignHintKey(const QString &option)
{
    if (option == u"ImageReader.mask_path"_s)
        return u"training_catalog_mask_path_hint"_s;
    if (option == u"image_list_path"_s || option == u"ImageReader.camera_mask_path"_s)
        return u"training_catalog_project_only_hint"_s;
    if (option == u"SequentialMatching.loop_detection"_s)
        return u"training_catalog_loop_detection_hint"_s;
    return {};
}

// Lower-cases first, because the pattern treats capitals as outside characters, then turns each
// run of other characters into one dash: "Exposure & depth" becomes "modeling-exposure-depth".
QString sectionIdOf(const QString &bucket)
{
    static const QRegularExpression outside(u"[^a-z]+"_s);
    return u"modeling-"_s + bucket.toLower().replace(outside, u"-"_s);
}

} // namespace

// Joins the two parts with a slash, as in "feature_extractor/SiftExtraction.max_num_features". The
// same form serves command options and the camera rows of source folders, where the first part is
// "camera_models".
QString TrainingSettingCatalog::alignRowId(const QString &first, const QString &second)
{
    return first + u'/' + second;
}

// Only the "default" code is expanded: {"default", "mcmc"} gives "default (gsplat) · mcmc".
QString TrainingSettingCatalog::modelCodes(const QStringList &models)
{
    QStringList shown;
    for (const QString &model : models)
        shown.append(model == u"default"_s ? u"default (gsplat)"_s : model);
    return shown.join(u" · "_s);
}

// An unknown code is returned unchanged, so a model newly offered by the schema still gets a
// readable choice.
QString TrainingSettingCatalog::modelLabel(const QString &model)
{
    if (model == u"default"_s)
        return u"Default (gsplat)"_s;
    if (model == u"mcmc"_s)
        return u"MCMC"_s;
    if (model == u"kelvra"_s)
        return u"Kelvra"_s;
    return model;
}

// Drops everything up to the last dot and turns underscores into spaces:
// "SiftExtraction.max_num_features" becomes "Max num features", and "image_list_path", having no
// dot, becomes "Image list path". The emptiness check protects the access to the first character
// when nothing follows the dot.
QString TrainingSettingCatalog::alignLabel(const QString &optionName)
{
    const qsizetype dot = optionName.lastIndexOf(u'.');
    QString label = dot < 0 ? optionName : optionName.mid(dot + 1);
    label.replace(u'_', u' ');
    if (!label.isEmpty())
        label[0] = label[0].toUpper();
    return label;
}

// Either 360 flag removes the per-source camera, matcher and aligner rows; the second flag also
// removes the global mapper row. The command sections are listed in all cases, and the flags
// affect only the conditions of their rows.
QList<SettingSection> TrainingSettingCatalog::align(bool is360V1, bool is360V2, const QStringList &sourceFolders)
{
    const bool is360 = is360V1 || is360V2;
    SettingSection basic{u"align-basic"_s, SettingGroup::Align, t(u"training_catalog_section_basic"_s), {}, {}, false};

    SettingRow camera = catalogRow(u"camera_model"_s, u"training_catalog_camera_model"_s, u"--camera_model"_s,
                                   u"training_catalog_camera_model_hint"_s, SettingControl::Dropdown);
    camera.choices = cameraModels();
    camera.choiceNotes = cameraModelNotes();
    basic.rows.append(camera);

    // Source folders matter only for input that is not 360. The toggle comes first because the
    // folder rows below it refer to its id in their condition.
    if (!is360 && !sourceFolders.isEmpty()) {
        SettingRow perSource = catalogRow(u"per_source_camera"_s, u"training_catalog_camera_model_per_source"_s,
                                          u"per_source_camera"_s, u"training_catalog_camera_model_per_source_hint"_s,
                                          SettingControl::Toggle);
        perSource.projectOnly = true;
        basic.rows.append(perSource);
        for (const QString &folder : sourceFolders) {
            SettingRow row;
            // The folder name is part of the id, so two folders get separate rows; a folder listed
            // twice would produce two rows with the same id.
            row.id = alignRowId(u"camera_models"_s, folder);
            row.group = SettingGroup::Align;
            row.label = u"  "_s + folder;
            row.code = u"--camera_models "_s + folder;
            row.control = SettingControl::Dropdown;
            // An extra choice without text stands in front of the real models. Its label comes
            // from choiceLabels and says the folder uses the same model as the main camera row.
            row.choices = QStringList{QString()} + cameraModels();
            row.choiceLabels.insert(QString(), t(u"training_catalog_same_as_camera_model"_s));
            row.choiceNotes = cameraModelNotes();
            row.projectOnly = true;
            row.condition = std::pair{u"per_source_camera"_s, u"true"_s};
            basic.rows.append(row);
        }
    }

    // The id has the command/option form that the command sections below also use, so this row
    // addresses the same setting as the feature_extractor option of that name.
    basic.rows.append(catalogRow(alignRowId(u"feature_extractor"_s, u"SiftExtraction.max_num_features"_s),
                                 u"training_catalog_max_features"_s, u"SiftExtraction.max_num_features"_s,
                                 u"training_catalog_max_features_hint"_s, SettingControl::Text));
    if (!is360) {
        SettingRow matcher = catalogRow(u"matcher"_s, u"training_catalog_matcher"_s, u"--matcher"_s,
                                        u"training_catalog_matcher_hint"_s, SettingControl::Dropdown);
        matcher.choices = {u"sequential"_s, u"exhaustive"_s, u"spatial"_s};
        // The translation key is built from the choice, such as
        // "training_catalog_matcher_spatial", so a new choice needs a text under the matching key.
        // The choice values are also compared in commandCondition().
        for (const QString &choice : matcher.choices)
            matcher.choiceLabels.insert(choice, t(u"training_catalog_matcher_"_s + choice));
        basic.rows.append(matcher);
    }
    // With both 360 flags set this row is still left out, since the second flag alone decides; the
    // first one only selects the hint.
    if (!is360V2) {
        basic.rows.append(catalogRow(u"use_global_mapper"_s, u"training_catalog_global_mapper"_s,
                                     u"use_global_mapper"_s,
                                     is360V1 ? u"training_catalog_global_mapper_hint_360"_s
                                             : u"training_catalog_global_mapper_hint"_s,
                                     SettingControl::Toggle));
    }
    if (!is360) {
        SettingRow aligner = catalogRow(u"aligner"_s, u"training_catalog_aligner"_s, u"--aligner"_s,
                                        u"training_catalog_aligner_hint"_s, SettingControl::Dropdown);
        // These values must stay equal to the ones commandCondition() returns for the two aligner
        // commands, or their options would depend on a value that cannot be chosen.
        aligner.choices = {u"orientation"_s, u"gps"_s};
        for (const QString &choice : aligner.choices)
            aligner.choiceLabels.insert(choice, t(u"training_catalog_aligner_"_s + choice));
        basic.rows.append(aligner);
    }
    basic.rows.append(catalogRow(u"use_gpu"_s, u"training_catalog_use_gpu"_s, u"--use_gpu"_s, {}, SettingControl::Toggle));
    basic.rows.append(catalogRow(u"skip_matching"_s, u"training_catalog_skip_matching"_s, u"--skip_matching"_s, {},
                                 SettingControl::Toggle));
    basic.rows.append(catalogRow(u"resize"_s, u"training_catalog_perform_resize"_s, u"--resize"_s, {},
                                 SettingControl::Toggle));

    QList<SettingSection> sections{basic};
    // Sections and rows follow the order of the command table, after the basic section.
    for (const auto &[command, options] : ColmapAlignOptions::commands()) {
        const QString titleKey = commandTitleKey(command);
        SettingSection section{u"align-"_s + command, SettingGroup::Align,
                               titleKey.isEmpty() ? command : t(titleKey), {}, {}, false};
        for (const ColmapCommandOption &option : options) {
            SettingRow row;
            row.id = alignRowId(command, option.name);
            row.group = SettingGroup::Align;
            row.code = option.name;
            row.label = alignLabel(option.name);
            const QString hintKey = alignHintKey(option.name);
            row.hint = hintKey.isEmpty() ? QString() : t(hintKey);
            // A flag becomes a toggle even if it also lists choices; otherwise the presence of a
            // choice list, even an empty one, makes a dropdown.
            row.control = option.flag ? SettingControl::Toggle
                                      : (option.choices ? SettingControl::Dropdown : SettingControl::Text);
            row.choices = option.choices.value_or(QStringList());
            // Options from the command table are switched with 1 and 0. The toggles of the basic
            // section do not set these and keep the defaults of SettingRow.
            row.onValue = u"1"_s;
            row.offValue = u"0"_s;
            // These options name files of one particular project; alignHintKey() gives the same
            // three a hint.
            row.projectOnly = option.name == u"image_list_path"_s || option.name == u"ImageReader.mask_path"_s
                              || option.name == u"ImageReader.camera_mask_path"_s;
            row.condition = commandCondition(command, option.name, is360);
            section.rows.append(row);
        }
        sections.append(section);
    }
    return sections;
}

// The first matching test wins, so the order matters. "--init-type" is in the basic list and lands
// in Basic although it also starts with "--init-", and a key starting with "--pose-" and ending in
// "-lr" goes to Pose & appearance, not Learning rates. The result is an internal name that must
// appear in the bucket table of modeling(); rows under a name missing there would not be shown.
QString TrainingSettingCatalog::modelingSectionFor(const QString &key)
{
    static const QStringList basic{u"--max-steps"_s, u"--steps-scaler"_s, u"--sh-degree"_s,
                                   u"--init-type"_s, u"--data-factor"_s, u"--stability-guard"_s};
    static const QStringList exposure{u"--post-processing"_s, u"--bilateral-grid-shape"_s, u"--depth-loss"_s,
                                      u"--depth-lambda"_s};
    static const QStringList output{u"--ply-steps"_s,  u"--eval-steps"_s,       u"--test-every"_s,
                                    u"--compression"_s, u"--render-traj-path"_s, u"--tb-every"_s,
                                    u"--tb-save-image"_s, u"--lpips-net"_s,      u"--port"_s};
    static const QStringList training{u"--ssim-lambda"_s, u"--sh-degree-interval"_s, u"--batch-size"_s,
                                      u"--antialiased"_s, u"--random-bkgd"_s,        u"--packed"_s,
                                      u"--sparse-grad"_s, u"--visible-adam"_s,       u"--near-plane"_s,
                                      u"--far-plane"_s,   u"--global-scale"_s,       u"--normalize-world-space"_s,
                                      u"--camera-model"_s};
    if (basic.contains(key))
        return u"Basic"_s;
    if (key.startsWith(u"--init-"_s))
        return u"Initialization"_s;
    if (key.startsWith(u"--strategy."_s))
        return u"Densification"_s;
    if (key.startsWith(u"--pose-"_s) || key.startsWith(u"--app-"_s))
        return u"Pose & appearance"_s;
    if (key.endsWith(u"-lr"_s))
        return u"Learning rates"_s;
    if (key.endsWith(u"-reg"_s))
        return u"Regularization"_s;
    if (exposure.contains(key))
        return u"Exposure & depth"_s;
    if (output.contains(key))
        return u"Output"_s;
    if (training.contains(key))
        return u"Training"_s;
    return u"Other"_s;
}

// Picks the control from the option's type and choices. The label falls back to the option's
// description, and the hint to the app-controlled note or the tooltip, so callers pass texts only
// to override these.
SettingRow TrainingSettingCatalog::modelingRow(const GsplatOption &option, const QStringList &appControlled,
                                               const QString &label, const QString &hint)
{
    const QStringList choices = option.choices.value_or(QStringList());
    // A boolean whose two choices are themselves switches is drawn as one toggle. Choices
    // {"--packed", "--no-packed"} would give "--packed" as the on value and "--no-packed" as the
    // off value, so the first entry must be the on form. A boolean with any other non-empty choice
    // list becomes a dropdown.
    const bool flagPair = option.isBool() && choices.size() == 2 && choices[0].startsWith(u"--"_s)
                          && choices[1].startsWith(u"--"_s);
    const bool plainSwitch = option.isBool() && choices.isEmpty();
    SettingRow row;
    row.id = option.key;
    row.code = option.key;
    row.group = SettingGroup::Modeling;
    row.control = (flagPair || plainSwitch) ? SettingControl::Toggle
                                            : (choices.isEmpty() ? SettingControl::Text : SettingControl::Dropdown);
    // The pair has moved into the on and off values, so the toggle carries no choice list.
    row.choices = flagPair ? QStringList() : choices;
    if (flagPair) {
        row.onValue = choices[0];
        row.offValue = choices[1];
    }
    row.locked = appControlled.contains(option.key);
    row.label = label.isEmpty() ? option.desc : label;
    const QString tooltip = option.tooltip.trimmed();
    // In order of precedence: the caller's hint, the note for a locked row, then the tooltip. A
    // tooltip equal to the description is dropped, as it would normally repeat the label.
    if (!hint.isEmpty())
        row.hint = hint;
    else if (row.locked)
        row.hint = t(u"training_catalog_app_controlled_hint"_s);
    else if (!tooltip.isEmpty() && tooltip != option.desc)
        row.hint = tooltip;
    return row;
}

// Returns an empty list, without even the model selector, when the schema has no option table for
// the model. Otherwise the order is model selector, option sections, mask section.
QList<SettingSection> TrainingSettingCatalog::modeling(const TrainingSettingsSchema &schema, const QString &model)
{
    const GsplatOptions *table = schema.modelingOptions(model);
    if (table == nullptr)
        return {};
    QList<SettingSection> sections;
    const QStringList offered = schema.models();
    // With fewer than two models there is nothing to choose, so the selector is omitted. Its id is
    // not an option key, and the leading "#" keeps it apart from keys that begin with "--".
    if (offered.size() >= 2) {
        SettingRow row;
        row.id = u"#model"_s;
        row.group = SettingGroup::Modeling;
        row.label = t(u"training_catalog_training_model"_s);
        row.code = modelCodes(offered);
        row.hint = t(u"training_catalog_training_model_hint"_s);
        row.control = SettingControl::Dropdown;
        row.choices = offered;
        for (const QString &code : offered)
            row.choiceLabels.insert(code, modelLabel(code));
        sections.append({u"modeling-model-select"_s, SettingGroup::Modeling, t(u"training_catalog_section_model"_s),
                         {}, {row}, false});
    }

    // Mask keys are left out of the buckets because the mask section at the end handles them
    // separately. This list applies only to the bucketed branch.
    QStringList leftOut = TrainingSettingsSchema::projectSpecificModelingKeys();
    leftOut += TrainingSettingsSchema::unsupportedModelingKeys();
    leftOut += TrainingSettingsSchema::maskModelingKeys();
    const QStringList locked = TrainingSettingsSchema::appControlledModelingKeys();

    if (model == u"kelvra"_s) {
        SettingSection section{u"modeling-kelvra"_s, SettingGroup::Modeling, u"Kelvra"_s,
                               t(u"training_catalog_kelvra_note"_s), {}, false};
        // This list fixes both the choice and the order of rows for this model. A key the table
        // lacks is skipped, and neither the visible flag nor the left-out list is consulted.
        static const QStringList keys{u"--strategy.cap-max"_s, u"--ply-steps"_s,      u"--sh-degree"_s,
                                      u"--post-processing"_s,  u"--depth-loss"_s,     u"--random-bkgd"_s,
                                      u"--stability-guard"_s,  u"--init-type"_s};
        for (const QString &key : keys) {
            if (const GsplatOption *option = table->getOptionByKey(key))
                section.rows.append(modelingRow(*option, locked));
        }
        sections.append(section);
    } else {
        // The order here is the order of the sections on screen. The first strings must match the
        // results of modelingSectionFor() exactly; the second ones are the translation keys of the
        // titles.
        static const QList<std::pair<QString, QString>> buckets{
            {u"Basic"_s, u"training_catalog_section_basic"_s},
            {u"Initialization"_s, u"training_catalog_section_initialization"_s},
            {u"Training"_s, u"training_catalog_section_training"_s},
            {u"Learning rates"_s, u"training_catalog_section_learning_rates"_s},
            {u"Regularization"_s, u"training_catalog_section_regularization"_s},
            {u"Densification"_s, u"training_catalog_section_densification"_s},
            {u"Exposure & depth"_s, u"training_catalog_section_exposure_depth"_s},
            {u"Pose & appearance"_s, u"training_catalog_section_pose_appearance"_s},
            {u"Output"_s, u"training_catalog_section_output"_s},
            {u"Other"_s, u"training_catalog_section_other"_s}};
        // The hash has no useful order, which is why the sections are read out by walking the
        // bucket table. Within a bucket, rows keep the order of the option table.
        QHash<QString, QList<SettingRow>> rowsByBucket;
        for (const GsplatOption &option : table->options()) {
            if (!option.visible || leftOut.contains(option.key))
                continue;
            rowsByBucket[modelingSectionFor(option.key)].append(modelingRow(option, locked));
        }
        for (const auto &[bucket, titleKey] : buckets) {
            // value() yields an empty list for a bucket that received no rows, and such a section
            // is left out.
            const QList<SettingRow> rows = rowsByBucket.value(bucket);
            if (!rows.isEmpty())
                sections.append({sectionIdOf(bucket), SettingGroup::Modeling, t(titleKey), {}, rows, false});
        }
    }

    // Runs after both branches, so any model whose table has "--mask-mode" gets this section. The
    // section is added even when the strength option is absent, and then has no rows.
    if (table->getOptionByKey(u"--mask-mode"_s) != nullptr) {
        SettingSection mask{u"modeling-mask"_s, SettingGroup::Modeling, t(u"training_catalog_section_training_mask"_s),
                            {}, {}, true};
        if (const GsplatOption *option = table->getOptionByKey(u"--mask-bg-alpha-lambda"_s)) {
            // The empty list means this row is not marked as locked, whatever the app-controlled
            // keys contain; its own label and hint replace the option's texts.
            mask.rows.append(modelingRow(*option, {}, t(u"training_catalog_background_strength"_s),
                                         t(u"training_catalog_background_strength_hint"_s)));
        }
        sections.append(mask);
    }
    return sections;
}

} // namespace zorv
