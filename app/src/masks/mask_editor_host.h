#pragma once

#include "masks/mask_settings.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zorv {

class MaskEditorSession;
class SamBackend;

// The ports through which the parts of an open mask editor reach the editor: the side panel's
// operations, the find bar and the editor's own sub-controllers. The editor's controller implements
// them all; a test gives only the ones its subject takes. UI thread only.

// The open editor: its session, its server connection and its status line.
class MaskEditorHost
{
public:
    virtual ~MaskEditorHost() = default;

    // False once the editor has closed: late results are then dropped.
    [[nodiscard]] virtual bool isOpen() const = 0;
    [[nodiscard]] virtual MaskEditorSession *session() const = 0;
    // The server connection; null while there is none.
    [[nodiscard]] virtual std::shared_ptr<SamBackend> backend() const = 0;
    // The segmentation server's features ("detect", "scan"); false while it has not started.
    [[nodiscard]] virtual bool canDetect() const = 0;
    [[nodiscard]] virtual bool canScan() const = 0;
    // The message of the status line under the canvas; none shows the help of the moment.
    virtual void setMessage(std::optional<QString> message) = 0;
};

// The current frame as the server holds it, and the draft object being marked on it.
class MaskFrameHost
{
public:
    virtual ~MaskFrameHost() = default;

    // The server holds the current frame, and the number of frame loads so far (a find whose
    // frame was left drops its hits).
    [[nodiscard]] virtual bool frameReady() const = 0;
    [[nodiscard]] virtual int loadCounter() const = 0;
    // Reads the current frame again, sends it to the server and predicts its marked objects.
    virtual QCoro::Task<void> loadFrame() = 0;
    // Predicts one object's mask on the current frame, unless the frame load `load` was left
    // meanwhile.
    virtual QCoro::Task<void> predict(int objectId, int load) = 0;
    // Ends the draft object (an empty new object is removed).
    virtual void commitDraft() = 0;
    virtual void setShowWorkingMask(bool show) = 0;
};

// The working masks and the mask settings on disk, as the editor shows them.
class MaskStorageHost
{
public:
    virtual ~MaskStorageHost() = default;

    [[nodiscard]] virtual MaskSettings settings() const = 0;
    // Replaces the settings, sets the session's keep flag and the changed flag, writes the file.
    virtual void applySettings(const MaskSettings &settings) = 0;
    [[nodiscard]] virtual int maskCount() const = 0;
    // Recounts the working masks; without masks and without a settings file the settings fall
    // back, in memory, to the defaults of the current purpose.
    virtual void refreshMaskCount() = 0;
    // Reloads the current sequence's coverage and frames to check.
    virtual void refreshReview() = 0;
    // Masks or settings changed while the editor was open (its answer to the caller).
    virtual void setChanged() = 0;
};

// The project of the modeling job running now: its folder, and the name the studio shows for it
// (a project's name may differ from its folder's, "Room 360" in "Room_360").
struct RunningModelingProject {
    QString folder;
    QString name;
};

// What a mask generation reports to the editor and asks of it.
class MaskGenerationHost
{
public:
    virtual ~MaskGenerationHost() = default;

    // Masks written by the last run; none hides the saved banner.
    virtual void setSavedCount(std::optional<int> count) = 0;
    // The status line (none hides it) and whether it reports a failure (drawn red).
    virtual void setGenerationFeedback(std::optional<QString> status, bool failed) = 0;
    // The name the studio shows for another project whose modeling job is running; none when there
    // is none.
    [[nodiscard]] virtual std::optional<QString> otherModeling() const = 0;
    // The find bar offers the detector download (a generation asked to scan without it).
    virtual void requestDetector() = 0;
};

} // namespace zorv
