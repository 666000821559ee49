/*
 * Reads a project's results and alignments on a worker and offers them to QML as rows, menus and
 * actions. Events that can change the content end in reload(), whose scan goes to publish(); that
 * replaces _scan, from which rows, menus and detail texts are computed. The shared selection is
 * known by a key: "ply:", "align:" or "job:" plus a name or id. _generation decides which scan may
 * publish, so a slow reload can't overwrite a newer one. Clicks are passed on to the session,
 * ResultActions, the job list or the alignment actions.
 */
#include "results/result_explorer_controller.h"

#include "alignment/alignment_diff.h"
#include "alignment/alignment_dialogs.h"
#include "alignment/alignment_inputs.h"
#include "core/background_work.h"
#include "core/log_manager.h"
#include "core/translations.h"
#include "projects/project_controller.h"
#include "results/qwil_service.h"
#include "results/result_details.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace zorv {

namespace {

// The bucket key of results without an alignment id: files with no record, or with a record that
// names no alignment.
const QString kLegacy = QStringLiteral("_legacy");

// Only the file name goes into the key, as in _scan.records, so it identifies a file within one
// output folder.
QString plyKey(const QString &path)
{
    return QStringLiteral("ply:") + QFileInfo(path).fileName();
}

QString joinParts(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts)
        if (!part.isEmpty())
            kept << part;
    return kept.join(QStringLiteral(" · "));
}

} // namespace

// --- scanning ----------------------------------------------------------------------------------

QStringList ResultExplorerScan::listResults(const QString &outputFolder)
{
    // Hidden files are listed too, and the suffix is compared in lower case, so ".draft.ply" and
    // "Scan.PLY" both count as results.
    QFileInfoList entries = QDir(outputFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const QFileInfo &info) {
                                     const QString suffix = info.suffix().toLower();
                                     return suffix != QLatin1String("ply") && suffix != QLatin1String("qwil");
                                 }),
                  entries.end());
    // Newest first. The sort is stable, so files with the same time keep the order of the listing.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    QStringList files;
    for (const QFileInfo &info : entries)
        files << info.absoluteFilePath();
    return files;
}

QList<ResultGroup> ResultExplorerScan::group(const QStringList &files, const QHash<QString, ResultRecord> &records,
                                             const AlignmentHistory &history)
{
    QStringList order;  // bucket keys in order of first appearance
    QHash<QString, QStringList> buckets;
    // Sorts the files into buckets by alignment id. For files A (id x), B (no record) and C (id
    // x), order becomes {x, _legacy} and the buckets hold {A, C} and {B}; inside a bucket the
    // order of the input stays.
    for (const QString &file : files) {
        const auto record = records.constFind(QFileInfo(file).fileName());
        const QString key = record != records.cend() && record->alignmentId ? *record->alignmentId : kLegacy;
        if (!buckets.contains(key))
            order << key;
        buckets[key] << file;
    }
    // No groups means a flat list. That is the case when no alignment is kept and the files, if
    // there are any, are all legacy; one file that names an alignment is enough to bring the
    // groups back.
    if (history.entries.empty() && (order.isEmpty() || order == QStringList{kLegacy}))
        return {};
    std::vector<AlignmentEntry> kept = history.entries;
    std::stable_sort(kept.begin(), kept.end(), [](const AlignmentEntry &a, const AlignmentEntry &b) { return a.number > b.number; });
    QList<ResultGroup> groups;
    QSet<QString> keptIds;
    // Kept alignments come first, highest number first, and get a group even without results,
    // since value() gives an empty list for a missing bucket.
    for (const AlignmentEntry &entry : kept) {
        keptIds.insert(entry.id);
        groups.append({entry.id, entry, buckets.value(entry.id)});
    }
    // Next come the ids that results still name but the history no longer holds; they get no
    // entry, which groupTitle reads as deleted. Legacy results close the list.
    for (const QString &key : order)
        if (key != kLegacy && !keptIds.contains(key))
            groups.append({key, std::nullopt, buckets.value(key)});
    if (buckets.contains(kLegacy))
        groups.append({kLegacy, std::nullopt, buckets.value(kLegacy)});
    return groups;
}

std::optional<QString> ResultExplorerScan::workingDifference(const AlignmentEntry &current, const AlignmentInputs &inputs,
                                                             const ExcludedTest &isExcluded,
                                                             const std::optional<QString> &maskStamp)
{
    const AlignmentDiff diff = AlignmentDiff::between(current, inputs, isExcluded);
    int plus = 0;
    int minus = 0;
    // Sums the changes over all sources. 3 added and 1 changed in one source and 2 removed in
    // another give plus = 4 and minus = 2, shown as "+4 · −2". Changed files count on the plus
    // side, excluded ones on the minus side.
    for (const SourceChange &change : diff.sources) {
        plus += change.added + change.changed;
        minus += change.removed + change.excluded;
    }
    bool masksChanged = false;
    const auto stamp = current.settings.find("maskStamp");
    // Masks count as changed only when both stamps are known; an alignment without a stored stamp,
    // or a project without a working one, reports no mask change.
    if (stamp != current.settings.end() && stamp->is_string() && maskStamp)
        masksChanged = toQt(stamp->get<std::string>()) != *maskStamp;
    if (plus == 0 && minus == 0 && !masksChanged)
        return std::nullopt;
    QStringList parts;
    if (plus > 0)
        parts << u'+' + QString::number(plus);
    if (minus > 0)
        parts << QChar(0x2212) + QString::number(minus);
    if (masksChanged)
        parts << t(QStringLiteral("explorer.masks_changed"));
    return t(QStringLiteral("explorer.working_differs"),
             {{QStringLiteral("n"), current.number}, {QStringLiteral("changes"), parts.join(QStringLiteral(" · "))}});
}

ResultExplorerScan ResultExplorerScan::read(const QString &projectPath, bool is360, const std::optional<QString> &maskStamp)
{
    ResultExplorerScan scan;
    const QString output = projectPath + QStringLiteral("/output");
    QDir().mkpath(output);
    scan.files = listResults(output);
    for (const ResultRecord &record : ResultRegistry::load(output).records())
        scan.records.insert(record.fileName, record);
    // A 360 project stops after files and records: history, plans and groups stay empty here, and
    // publish() decides what is carried over.
    if (is360)
        return scan;
    Result<AlignmentHistory> history = AlignmentHistory::read(projectPath);
    // A history that can't be read becomes an empty one, so scan.history has a value wherever it
    // is dereferenced below.
    scan.history = history.value.value_or(AlignmentHistory{});
    // One scan of the inputs serves the plans of the kept alignments and the difference to the
    // current one, so they all compare with the same state.
    const AlignmentInputs inputs = AlignmentInputs::scanNow(projectPath, {});
    for (const AlignmentEntry &entry : scan.history->entries)
        scan.plans.insert(entry.id, AlignmentFrameSync::plan(projectPath, entry, inputs));
    if (const std::optional<AlignmentEntry> current = scan.history->current())
        scan.workingDiff = workingDifference(*current, inputs, AlignmentDialogs::excludedTest(projectPath), maskStamp);
    scan.groups = group(scan.files, scan.records, *scan.history);
    return scan;
}

// --- the controller ----------------------------------------------------------------------------

ResultExplorerController::ResultExplorerController(ProjectController *session, ResultRegistryEvents *registry, Parts parts,
                                                   QObject *parent)
    : QObject(parent), _session(session), _parts(std::move(parts))
{
    // Dialogs and desktop are used later without a null check. Session, jobs, masks, selection and
    // alignments may be absent and are tested where they are used.
    Q_ASSERT(_parts.dialogs && _parts.desktop);
    _actions = new ResultActions({.host = this,
                                  .dialogs = _parts.dialogs,
                                  .desktop = _parts.desktop,
                                  .masks = _parts.masks,
                                  .qwil = _parts.qwil,
                                  .analytics = _parts.analytics},
                                 this);

    _tapTimer.setSingleShot(true);
    _tapTimer.setInterval(kDoubleTapMs);
    // Fires when a tap on the open result was not followed by a double tap. selectPlyFile closes
    // the result because it is the open one, and the selection is cleared only if it still rests
    // on that row.
    connect(&_tapTimer, &QTimer::timeout, this, [this] {
        const QString path = std::exchange(_tapPath, QString());
        selectPlyFile(path);
        if (selectionKey() == plyKey(path) && _parts.selection)
            _parts.selection->clear();
    });
    connect(&Translations::instance(), &Translations::localeChanged, this, &ResultExplorerController::retranslate);
    if (registry)
        connect(registry, &ResultRegistryEvents::resultsChanged, this, &ResultExplorerController::registryChanged);
    if (session) {
        // A reload still reading the previous project must not publish over the next one.
        connect(session, &ProjectController::projectPathChanged, this, [this] { ++_generation; });
        // The results themselves come from the registry; the session tells when a project has
        // opened, when its kept alignments were read again (also after its inputs changed) and
        // when its masks changed.
        connect(session->opening(), &JobState::runningChanged, this, [this] {
            if (_session && !_session->opening()->running())
                requestReload();
        });
        connect(session, &ProjectController::alignmentHistoryChanged, this, &ResultExplorerController::requestReload);
        connect(session, &ProjectController::maskSetsVersionChanged, this, &ResultExplorerController::requestReload);
        connect(session, &ProjectController::selectedPlyChanged, this, &ResultExplorerController::rowsChanged);
        connect(session, &ProjectController::openJobsChanged, this, [this] {
            const QStringList open = _session ? _session->openJobIds() : QStringList();
            const QString key = selectionKey();
            // A job that has left the open jobs can't stay selected. The id is what follows the
            // four characters of "job:".
            if (key.startsWith(QLatin1String("job:")) && !open.contains(key.mid(4)) && _parts.selection)
                _parts.selection->clear();
            emit rowsChanged();
        });
    }
    // Covers a project that was already open when the explorer was made; without one, reload()
    // returns at once.
    requestReload();
}

ResultExplorerController::~ResultExplorerController() = default;

QString ResultExplorerController::selectionKey() const
{
    return _parts.selection ? _parts.selection->currentKey() : QString();
}

QString ResultExplorerController::selectedResult() const
{
    return _session ? _session->selectedPly() : QString();
}

void ResultExplorerController::selectResult(const QString &path)
{
    if (_session)
        _session->selectPly(path);
}

std::optional<QString> ResultExplorerController::currentAlignmentId() const
{
    return _scan.history ? _scan.history->currentId : std::nullopt;
}

bool ResultExplorerController::isOpenResult(const QString &path) const
{
    if (!_session || _session->selectedPly().isEmpty())
        return false;
    return QFileInfo(_session->selectedPly()).absoluteFilePath() == QFileInfo(path).absoluteFilePath();
}

void ResultExplorerController::registryChanged(const QString &outputFolder)
{
    if (!_session || _session->projectPath().isEmpty())
        return;
    // The project's own folder goes through folderKey before the comparison, so outputFolder has
    // to arrive in that keyed form too. Events for other folders are ignored.
    if (ResultRegistry::folderKey(_session->projectPath() + QStringLiteral("/output")) == outputFolder)
        requestReload();
}

void ResultExplorerController::requestReload()
{
    QCoro::connect(reload(), this, [] {});
}

QCoro::Task<void> ResultExplorerController::reload()
{
    QPointer<ResultExplorerController> self(this);
    // Counted up before the early return, so even a reload without a project makes a scan still
    // under way obsolete.
    const quint64 generation = ++_generation;
    if (!_session || _session->projectPath().isEmpty())
        co_return;
    QString project = _session->projectPath();
    const bool is360 = _session->is360Panorama();
    // The scan never throws: unreadable parts read as empty. The mask stamp walks the working
    // masks, so it is taken on the worker too.
    ScanFunction read = _parts.scan ? _parts.scan : &ResultExplorerScan::read;
    // The worker gets copies and never touches the controller, which may be destroyed meanwhile.
    // The copied shared_ptr keeps the masks alive until the scan is done.
    QFuture<ResultExplorerScan> future =
        runInBackground([read = std::move(read), masks = _parts.masks, project, is360] {
            const std::optional<QString> maskStamp = masks ? masks->workingStamp(project) : std::nullopt;
            return read(project, is360, maskStamp);
        });
    // The controller may be gone when this resumes, so self has to be tested before _generation is
    // read. If reload 5 is waiting when reload 6 starts, 5 finds 6 in _generation and returns
    // without publishing.
    co_await future;
    // A reload that a newer one overtook would publish an older folder.
    if (!self || generation != _generation)
        co_return;
    publish(future.result());
}

void ResultExplorerController::publish(ResultExplorerScan scan)
{
    const bool is360 = _session && _session->is360Panorama();
    if (is360) {
        // History, plans and the working difference keep what they were.
        scan.history = std::move(_scan.history);
        scan.plans = std::move(_scan.plans);
        scan.workingDiff = std::move(_scan.workingDiff);
        scan.groups.clear();
    }
    const QVariantList shownBefore = shownState();
    _scan = std::move(scan);
    const std::optional<QString> current = currentAlignmentId();
    // The group of the alignment in use opens by itself when that alignment changes, not at each
    // reload, so a group the user has collapsed stays collapsed.
    if (current && current != _lastCurrentAlignment)
        _expanded.insert(*current);
    _lastCurrentAlignment = current;
    if (_parts.selection) {
        const QString key = selectionKey();
        // The selection is dropped when its file or group is missing from the new scan, as after a
        // delete or a rename. Job keys are not judged here; the openJobsChanged handler does that.
        bool stale = false;
        if (key.startsWith(QLatin1String("ply:")))
            stale = std::none_of(_scan.files.cbegin(), _scan.files.cend(), [&](const QString &f) { return plyKey(f) == key; });
        else if (key.startsWith(QLatin1String("align:")))
            stale = !groupOf(key.mid(6));
        if (stale)
            _parts.selection->clear();
    }
    ++_published;
    emit reloaded();
    // reloaded goes out for each publish, rowsChanged only when something on show differs.
    if (shownState() != shownBefore)
        emit rowsChanged();
}

QVariantList ResultExplorerController::shownState() const
{
    // Gathers what the view shows so that publish() can compare two states. Menus belong in it
    // because they can change while their row does not: if the plan of the alignment in use
    // becomes unusable, its row is not dimmed, yet "train_with" leaves its menu. Anything else the
    // view comes to read from the scan has to be added here, or a reload won't refresh it.
    QVariantList state{title(), subtitle()};
    for (const QVariant &row : rows()) {
        const QVariantMap map = row.toMap();
        state << map;
        const QString kind = map.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("result")) {
            // Wrapped in a QVariant, the menu is one element; a bare QVariantList would be
            // appended item by item.
            state << QVariant(resultMenu(map.value(QStringLiteral("path")).toString()));
        } else if (kind == QLatin1String("group")) {
            const QString key = map.value(QStringLiteral("groupKey")).toString();
            state << QVariant(groupMenu(key)) << groupQuickAction(key);
        }
    }
    return state;
}

const ResultGroup *ResultExplorerController::groupOf(const QString &key) const
{
    // The returned pointer leads into _scan.groups and holds only until the next publish replaces
    // the scan.
    for (const ResultGroup &group : _scan.groups)
        if (group.key == key)
            return &group;
    return nullptr;
}

QString ResultExplorerController::title() const
{
    return t(_scan.groups.isEmpty() ? QStringLiteral("result") : QStringLiteral("explorer.alignments_results"));
}

QString ResultExplorerController::subtitle() const
{
    if (_scan.groups.isEmpty())
        return t(QStringLiteral("alignment.result_count"), {{QStringLiteral("count"), _scan.files.size()}});
    // Only groups with an entry are counted, so two kept alignments plus a legacy group read as 2.
    // The cast below is needed where the count's type is long, for which QVariant has no
    // constructor.
    const auto kept = std::count_if(_scan.groups.cbegin(), _scan.groups.cend(), [](const ResultGroup &g) { return g.entry.has_value(); });
    return t(QStringLiteral("explorer.alignment_count"), {{QStringLiteral("count"), qint64(kept)}});
}

bool ResultExplorerController::showAlignOnly() const
{
    return _session && !_session->is360Panorama() && _parts.alignments;
}

void ResultExplorerController::alignOnly()
{
    if (!_parts.alignments || !_session || _session->isStarting() || _session->is360Panorama())
        return;
    _parts.analytics.amplitude(QStringLiteral("click_align_only"), {{QStringLiteral("from"), QStringLiteral("result_list")}});
    _parts.alignments->alignOnly();
}

QString ResultExplorerController::groupTitle(const ResultGroup &group) const
{
    // Legacy is tested first: a legacy group has no entry either and would otherwise read as
    // deleted.
    if (group.isLegacy())
        return t(QStringLiteral("alignment.legacy"));
    if (!group.entry)
        return t(QStringLiteral("alignment.deleted"));
    return t(QStringLiteral("alignment.group"), {{QStringLiteral("n"), group.entry->number}}) + QStringLiteral(" · ")
         + group.entry->createdAt.toLocalTime().toString(QStringLiteral("MM/dd HH:mm"));
}

QString ResultExplorerController::alignedText(const AlignmentEntry &entry)
{
    if (!entry.registeredImages)
        return t(QStringLiteral("alignment.images"), {{QStringLiteral("total"), entry.inputImages()}});
    return t(QStringLiteral("alignment.aligned"),
             {{QStringLiteral("registered"), *entry.registeredImages}, {QStringLiteral("total"), entry.inputImages()}});
}

QString ResultExplorerController::planText(const FrameSyncPlan &plan)
{
    // With missing frames this text replaces the restore and exclude counts. A plan that moves
    // nothing gives an empty text, which showGroupDetail drops.
    if (!plan.missing.isEmpty())
        return t(QStringLiteral("alignment.cannot_use_short"), {{QStringLiteral("count"), plan.missing.size()}});
    QStringList parts;
    if (!plan.include.isEmpty())
        parts << t(QStringLiteral("alignment.will_restore"), {{QStringLiteral("count"), plan.include.size()}});
    if (!plan.exclude.isEmpty())
        parts << t(QStringLiteral("alignment.will_exclude"), {{QStringLiteral("count"), plan.exclude.size()}});
    return parts.join(QStringLiteral(" · "));
}

QVariantList ResultExplorerController::rows() const
{
    // Builds the list from the top: jobs, the notice about changed inputs, then the groups with
    // their files or the flat list. Each row has kind, key, label and depth; the key is what the
    // selection is compared with, and it is empty for rows that only inform. A collapsed section
    // gives no rows at all, not even jobs.
    QVariantList out;
    if (!_sectionExpanded)
        return out;
    const bool is360 = _session && _session->is360Panorama();
    const auto resultRow = [this](const QString &path, int depth) {
        const QString name = QFileInfo(path).fileName();
        const auto record = _scan.records.constFind(name);
        const bool qwil = QwilService::isQwilFile(name);
        const bool open = isOpenResult(path);
        return QVariantMap{{QStringLiteral("kind"), QStringLiteral("result")},
                           {QStringLiteral("key"), plyKey(path)},
                           {QStringLiteral("label"), name},
                           {QStringLiteral("icon"), QStringLiteral("cube")},
                           {QStringLiteral("locked"), qwil},
                           {QStringLiteral("depth"), depth},
                           {QStringLiteral("trailing"), record != _scan.records.cend() && record->steps
                                                            ? QString::number(*record->steps) : QString()},
                           {QStringLiteral("tooltip"), qwil ? t(QStringLiteral("result_protected_tooltip"), {{QStringLiteral("fileName"), name}}) : name},
                           {QStringLiteral("open"), open},
                           {QStringLiteral("path"), path}};
    };
    if (_parts.jobs) {
        for (const ResultJobRow &job : _parts.jobs->rows())
            out.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("job")},
                                   {QStringLiteral("key"), QStringLiteral("job:") + job.id},
                                   {QStringLiteral("label"), job.label},
                                   {QStringLiteral("icon"), job.running ? QStringLiteral("open") : QStringLiteral("clock")},
                                   {QStringLiteral("depth"), 0},
                                   {QStringLiteral("trailing"), job.trailing},
                                   {QStringLiteral("tooltip"), job.details},
                                   {QStringLiteral("jobId"), job.id},
                                   {QStringLiteral("running"), job.running}});
    }
    // publish() carries the last working difference over for a 360 project, so it has to be held
    // back here.
    if (_scan.workingDiff && !is360)
        out.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("notice")},
                               {QStringLiteral("key"), QString()},
                               {QStringLiteral("label"), *_scan.workingDiff},
                               {QStringLiteral("icon"), QString()},
                               {QStringLiteral("depth"), 0},
                               {QStringLiteral("tooltip"), t(QStringLiteral("explorer.working_differs_tooltip"))},
                               {QStringLiteral("dimmed"), true}});
    const auto noResults = [](int depth) {
        return QVariantMap{{QStringLiteral("kind"), QStringLiteral("empty")},
                           {QStringLiteral("key"), QString()},
                           {QStringLiteral("label"), t(QStringLiteral("alignment.no_results"))},
                           {QStringLiteral("depth"), depth},
                           {QStringLiteral("dimmed"), true}};
    };
    if (_scan.groups.isEmpty()) {
        for (const QString &file : _scan.files)
            out.append(resultRow(file, 0));
        if (_scan.files.isEmpty())
            out.append(noResults(0));
        return out;
    }
    const std::optional<QString> current = currentAlignmentId();
    for (const ResultGroup &group : _scan.groups) {
        // A group without an entry can't be in use, and one without a plan isn't taken to miss
        // frames. Missing frames dim a row only while its alignment is not in use.
        const bool inUse = group.entry && current == group.key;
        const auto plan = _scan.plans.constFind(group.key);
        const bool missing = plan != _scan.plans.cend() && !plan->isUsable();
        QString trailing;
        // 118 of 120 aligned images read "118/120"; without the aligned count only "120" is shown.
        // A group without an entry has no image numbers, so it shows how many results it holds.
        if (!group.entry)
            trailing = QString::number(group.files.size());
        else if (group.entry->registeredImages)
            trailing = QStringLiteral("%1/%2").arg(*group.entry->registeredImages).arg(group.entry->inputImages());
        else
            trailing = QString::number(group.entry->inputImages());
        const bool expanded = _expanded.contains(group.key);
        out.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("group")},
                               {QStringLiteral("key"), QStringLiteral("align:") + group.key},
                               {QStringLiteral("groupKey"), group.key},
                               {QStringLiteral("label"), groupTitle(group)},
                               {QStringLiteral("icon"), group.isLegacy() ? QStringLiteral("folder-open") : QStringLiteral("align")},
                               {QStringLiteral("depth"), 0},
                               {QStringLiteral("trailing"), trailing},
                               {QStringLiteral("tooltip"), group.entry ? alignedText(*group.entry) : QString()},
                               {QStringLiteral("active"), inUse},
                               {QStringLiteral("dimmed"), !group.entry || (!inUse && missing)},
                               {QStringLiteral("expandable"), true},
                               {QStringLiteral("expanded"), expanded}});
        if (!expanded)
            continue;
        for (const QString &file : group.files)
            out.append(resultRow(file, 1));
        if (group.files.isEmpty())
            out.append(noResults(1));
    }
    return out;
}

// --- interaction -------------------------------------------------------------------------------

void ResultExplorerController::toggleSection()
{
    _sectionExpanded = !_sectionExpanded;
    emit rowsChanged();
}

void ResultExplorerController::retranslate()
{
    emit rowsChanged();
    // The detail strip keeps the texts it was given: the item shown there is shown again.
    const QString key = selectionKey();
    // Each branch uses the function that fills the strip on a tap. If the file, group or job is no
    // longer there, the strip stays as it is.
    if (key.startsWith(QLatin1String("ply:"))) {
        for (const QString &file : std::as_const(_scan.files)) {
            if (plyKey(file) == key)
                showPlyDetail(file);
        }
    } else if (key.startsWith(QLatin1String("align:"))) {
        selectGroupDetail(key.mid(6));
    } else if (key.startsWith(QLatin1String("job:"))) {
        selectJob(key.mid(4));
    }
}

void ResultExplorerController::showPlyDetail(const QString &path)
{
    if (!_parts.selection)
        return;
    const QString name = QFileInfo(path).fileName();
    QStringList parts;
    const auto record = _scan.records.constFind(name);
    // Each part needs its own field in the record. The alignment is named only while the history
    // still has it, and the masks only while they have a label. A file without a record is shown
    // by its name with an empty detail text.
    if (record != _scan.records.cend()) {
        if (record->alignmentId && _scan.history)
            if (const std::optional<AlignmentEntry> entry = _scan.history->byId(*record->alignmentId))
                parts << t(QStringLiteral("explorer.trained_with"), {{QStringLiteral("n"), entry->number}});
        if (record->preset)
            parts << presetDisplayName(*record->preset);
        if (record->steps)
            parts << t(QStringLiteral("explorer.steps"), {{QStringLiteral("count"), qint64(*record->steps)}});
        if (record->maskSetId && _parts.masks) {
            const QString label = _parts.masks->label(*record->maskSetId);
            if (!label.isEmpty())
                parts << t(QStringLiteral("explorer.with_masks"), {{QStringLiteral("set"), label}});
        }
    }
    _parts.selection->select(plyKey(path), name, joinParts(parts));
}

void ResultExplorerController::selectResultDetail(const QString &path)
{
    showPlyDetail(path);
}

void ResultExplorerController::selectPlyFile(const QString &path)
{
    _parts.analytics.ga(QStringLiteral("tree_select_ply"));
    _parts.analytics.amplitude(QStringLiteral("select_ply"));
    if (!_session)
        return;
    // Works as a switch: the open result is closed. For another one the session's selection is
    // emptied first and the new path set kReopenDelayMs later, so the session passes through an
    // empty selection between two files.
    if (isOpenResult(path)) {
        _session->selectPly(QString());
        return;
    }
    _session->selectPly(QString());
    QPointer<ResultExplorerController> self(this);
    QTimer::singleShot(kReopenDelayMs, this, [self, path] {
        if (!self || !self->_session)
            return;
        self->_session->selectPly(path);
        if (self->_parts.selection)
            self->_parts.selection->clearOtherViews();
    });
}

void ResultExplorerController::tapResult(const QString &path)
{
    // wasSelected and viewerHidden have to be read before the calls that change them:
    // showPlyDetail selects this row, and setShowResultWhileRunning(true) ends the hidden state.
    const bool wasSelected = selectionKey() == plyKey(path);
    showPlyDetail(path);
    const bool viewerHidden = _session && _session->isRunningOpenProject() && !_session->showResultWhileRunning();
    if (_session)
        _session->setShowResultWhileRunning(true);
    if (!isOpenResult(path)) {
        selectPlyFile(path);
        return;
    }
    // A first tap on the open result brings the viewer to the front; a further one closes it,
    // unless a second tap within the double-tap time makes it a double tap.
    if (wasSelected && !viewerHidden) {
        _tapPath = path;
        _tapTimer.start();
    }
}

void ResultExplorerController::doubleTapResult(const QString &path)
{
    // A tap just before may have started the timer, which would close the result while its details
    // open, so it is stopped first.
    _tapTimer.stop();
    _tapPath.clear();
    const QString name = QFileInfo(path).fileName();
    const auto record = _scan.records.constFind(name);
    QCoro::connect(_actions->run(QStringLiteral("details"), path,
                                 record != _scan.records.cend() ? std::optional<ResultRecord>(*record) : std::nullopt),
                   this, [] {});
}

void ResultExplorerController::showGroupDetail(const ResultGroup &group)
{
    if (!_parts.selection)
        return;
    const bool inUse = group.entry && currentAlignmentId() == group.key;
    QString title = groupTitle(group);
    if (inUse)
        title += QStringLiteral(" · ") + t(QStringLiteral("alignment.in_use"));
    // The first line of the detail holds the aligned images, the mask set and the number of
    // results, the second the plan. The alignment in use gets no plan line, and an empty plan text
    // is removed so that no blank line remains.
    QStringList first;
    if (group.entry) {
        first << alignedText(*group.entry);
        if (group.entry->maskSetId && _parts.masks) {
            const QString label = _parts.masks->label(*group.entry->maskSetId);
            if (!label.isEmpty())
                first << t(QStringLiteral("explorer.with_masks"), {{QStringLiteral("set"), label}});
        }
    }
    first << (group.files.isEmpty() ? t(QStringLiteral("alignment.no_results"))
                                    : t(QStringLiteral("alignment.result_count"), {{QStringLiteral("count"), group.files.size()}}));
    QStringList lines{joinParts(first)};
    const auto plan = _scan.plans.constFind(group.key);
    if (!inUse && plan != _scan.plans.cend())
        lines << planText(*plan);
    lines.removeAll(QString());
    _parts.selection->select(QStringLiteral("align:") + group.key, title, lines.join(u'\n'));
}

void ResultExplorerController::setGroupExpanded(const QString &key, bool expanded)
{
    if (expanded == _expanded.contains(key))
        return;
    if (expanded)
        _expanded.insert(key);
    else
        _expanded.remove(key);
    emit rowsChanged();
}

void ResultExplorerController::tapGroup(const QString &key)
{
    const ResultGroup *group = groupOf(key);
    if (!group)
        return;
    // A tap on an unselected group selects it and opens it if needed; on the selected one it
    // toggles. A collapsed group thus opens at the first tap and closes at the second, while an
    // open but unselected one stays open at the first.
    const bool expanded = _expanded.contains(key);
    _groupExpandedBeforeTap = expanded;
    if (selectionKey() == QStringLiteral("align:") + key)
        setGroupExpanded(key, !expanded);
    else if (!expanded)
        setGroupExpanded(key, true);
    showGroupDetail(*group);
}

void ResultExplorerController::doubleTapGroup(const QString &key)
{
    // Toggles from the state before the last tap, not the present one. A collapsed group that the
    // tap has just opened stays open (before is false, so it is set to true); an open, unselected
    // one, which the tap left open, closes. The remembered state isn't kept per key: it belongs to
    // the group tapped last.
    const bool before = _groupExpandedBeforeTap.value_or(_expanded.contains(key));
    setGroupExpanded(key, !before);
}

void ResultExplorerController::selectGroupDetail(const QString &key)
{
    if (const ResultGroup *group = groupOf(key))
        showGroupDetail(*group);
}

void ResultExplorerController::selectJob(const QString &id)
{
    if (!_parts.selection || !_parts.jobs)
        return;
    for (const ResultJobRow &job : _parts.jobs->rows())
        if (job.id == id)
            _parts.selection->select(QStringLiteral("job:") + id, job.label, job.details);
}

QVariantList ResultExplorerController::resultMenu(const QString &path) const
{
    const auto record = _scan.records.constFind(QFileInfo(path).fileName());
    QVariantList out;
    // entry.label is a translation key and is translated here. The name stays as it is, because
    // runResultAction hands it back to ResultActions::run.
    for (const ResultActionEntry &entry :
         _actions->plyActions(path, record != _scan.records.cend() ? std::optional<ResultRecord>(*record) : std::nullopt))
        out.append(QVariantMap{{QStringLiteral("name"), entry.name},
                               {QStringLiteral("label"), t(entry.label)},
                               {QStringLiteral("primary"), entry.emphasised},
                               {QStringLiteral("destructive"), entry.destructive}});
    return out;
}

void ResultExplorerController::runResultAction(const QString &name, const QString &path)
{
    const auto record = _scan.records.constFind(QFileInfo(path).fileName());
    QCoro::connect(_actions->run(name, path, record != _scan.records.cend() ? std::optional<ResultRecord>(*record) : std::nullopt),
                   this, [] {});
}

QVariantList ResultExplorerController::groupMenu(const QString &key) const
{
    const ResultGroup *group = groupOf(key);
    if (!group || !group->entry)
        return {};
    const AlignmentEntry &entry = *group->entry;
    const bool inUse = currentAlignmentId() == key;
    const auto plan = _scan.plans.constFind(key);
    // An alignment without a plan counts as usable and as moving no frames.
    const bool usable = plan == _scan.plans.cend() || plan->isUsable();
    const bool movesFrames = plan != _scan.plans.cend() && plan->changesFrames();
    QVariantList out;
    const auto add = [&out](const char *name, const QString &label, bool destructive = false) {
        out.append(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(name)},
                               {QStringLiteral("label"), label},
                               {QStringLiteral("primary"), false},
                               {QStringLiteral("destructive"), destructive}});
    };
    // Without the alignment actions only loading a mask set and opening the folder remain. Leaving
    // mask sets aside, the alignment in use with a usable plan that moves nothing gets train_with,
    // check and open_in_folder; another one with an unusable plan gets open_in_folder and delete.
    const bool starts = _parts.alignments != nullptr;
    if (usable && starts)
        add("train_with", t(QStringLiteral("alignment.train_with")));
    if (inUse && starts)
        add("check", QStringLiteral("Check Alignment"));
    if (!inUse && usable && starts)
        add("use", t(QStringLiteral("alignment.use")));
    if (usable && movesFrames && starts)
        add("match_frames", t(QStringLiteral("alignment.match_frames")));
    if (entry.maskSetId && _parts.masks && !_parts.masks->label(*entry.maskSetId).isEmpty())
        add("load_mask_set", t(QStringLiteral("mask_set.load_short")));
    add("open_in_folder", t(QStringLiteral("project_open_in_folder")));
    if (!inUse && starts)
        add("delete", t(QStringLiteral("delete")), /*destructive=*/true);
    return out;
}

QVariantMap ResultExplorerController::groupQuickAction(const QString &key) const
{
    // Taken from the menu itself, so the quick action exists exactly when the menu offers
    // train_with; an empty map means there is none.
    for (const QVariant &entry : groupMenu(key))
        if (entry.toMap().value(QStringLiteral("name")) == QLatin1String("train_with"))
            return entry.toMap();
    return {};
}

void ResultExplorerController::runGroupAction(const QString &name, const QString &key)
{
    const ResultGroup *group = groupOf(key);
    if (!group || !group->entry)
        return;
    // A copy, because group points into _scan, which a reload set off by the action may replace.
    const AlignmentEntry entry = *group->entry;
    // A start in progress blocks train_with and use; the other actions don't look at it. For these
    // two the analytics event comes after the test, so a blocked click isn't counted.
    const bool busy = _session && _session->isStarting();
    ResultAlignmentActions *starts = _parts.alignments.get();
    if (name == QLatin1String("train_with") && starts) {
        // A start already being assembled: nothing at all happens.
        if (busy)
            return;
        _parts.analytics.amplitude(QStringLiteral("train_with_alignment"));
        starts->trainWith(entry);
    } else if (name == QLatin1String("check") && starts) {
        _parts.analytics.amplitude(QStringLiteral("click_check_alignment"), {{QStringLiteral("from"), QStringLiteral("result_list")}});
        starts->check();
    } else if (name == QLatin1String("use") && starts) {
        if (busy)
            return;
        _parts.analytics.amplitude(QStringLiteral("use_alignment"));
        starts->use(entry);
    } else if (name == QLatin1String("match_frames") && starts) {
        starts->matchFrames(entry);
    } else if (name == QLatin1String("load_mask_set") && entry.maskSetId && _parts.masks) {
        _parts.masks->load(*entry.maskSetId);
    } else if (name == QLatin1String("open_in_folder")) {
        const QString folder = AlignmentHistory::entryDir(_session ? _session->projectPath() : QString(), entry.id);
        if (folder.isEmpty())
            return;
        _parts.desktop->openFolder(folder);
    } else if (name == QLatin1String("delete") && starts && currentAlignmentId() != entry.id) {
        // The current alignment was compared again for this click, since it may have changed after
        // the menu was built.
        starts->remove(entry);
    }
}

QVariantList ResultExplorerController::jobMenu(const QString &id) const
{
    if (!_parts.jobs)
        return {};
    // A running job can be stopped, a waiting one removed. A job that isn't in the list has an
    // empty menu.
    for (const ResultJobRow &job : _parts.jobs->rows())
        if (job.id == id)
            return {QVariantMap{{QStringLiteral("name"), job.running ? QStringLiteral("stop") : QStringLiteral("remove")},
                                {QStringLiteral("label"), t(job.running ? QStringLiteral("stop") : QStringLiteral("project_queue_remove"))},
                                {QStringLiteral("destructive"), true}}};
    return {};
}

// The id is taken by value because runJobAction only has a reference, which may end while the
// coroutine waits.
QCoro::Task<void> ResultExplorerController::stopOrRemoveJob(QString id)
{
    QPointer<ResultExplorerController> self(this);
    if (!_parts.jobs)
        co_return;
    // The state is looked up afresh, not taken from the menu, so a job that has started since then
    // is asked about and one that has left the list is ignored without an event.
    bool running = false;
    bool known = false;
    for (const ResultJobRow &job : _parts.jobs->rows())
        if (job.id == id) {
            known = true;
            running = job.running;
        }
    if (!known)
        co_return;
    // Only a running job needs the question; a waiting one is removed without it. The controller
    // may be destroyed while the question is open, hence the test of self before _parts is used
    // again.
    if (running) {
        QCoro::Task<bool> question = _parts.dialogs->confirmStop();
        const bool yes = co_await std::move(question);
        if (!self || !yes)
            co_return;
    }
    _parts.analytics.amplitude(running ? QStringLiteral("click_stop_modeling") : QStringLiteral("remove_modeling_from_queue"));
    QCoro::Task<void> cancelling = _parts.jobs->cancel(id);
    co_await std::move(cancelling);
}

void ResultExplorerController::runJobAction(const QString &id)
{
    QCoro::connect(stopOrRemoveJob(id), this, [] {});
}

// --- factory -----------------------------------------------------------------------------------

ResultExplorerFactory &ResultExplorerFactory::instance()
{
    static ResultExplorerFactory factory;
    return factory;
}

ResultExplorerFactory *ResultExplorerFactory::create(QQmlEngine *, QJSEngine *)
{
    // The object is a static, so the engine must not delete it as it would a singleton of its own.
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

ResultExplorerController *ResultExplorerFactory::make(QObject *owner)
{
    // Gives null as long as no maker is set, or when the maker itself gives none. CppOwnership
    // keeps the engine's garbage collector away from the controller, whose lifetime C++ decides.
    if (!_maker)
        return nullptr;
    ResultExplorerController *controller = _maker->make(owner);
    if (controller)
        QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

} // namespace zorv
