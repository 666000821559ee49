#pragma once

// The records that cross the segmentation server's line protocol (one JSON object per line on the
// server's standard input and output, protocol version 4), and the errors of the segmentation side.
// Geometry is in pixels of the image as stored in its file, before any EXIF turn.

#include "core/json.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <optional>
#include <string>

namespace zorv {

inline constexpr int kSamProtocolVersion = 4;

// A translated text of the segmentation side: the translation of `key` with the named arguments,
// or, when the translations have no such key, `fallback` with each "{name}" replaced.
[[nodiscard]] QString samText(const QString &key, const QString &fallback, const QVariantMap &args = {});

// Every failure of the server side reaches callers as this (or as a subclass). Its text is the
// message, shown to the user as it stands.
class SamServerException : public std::exception
{
public:
    explicit SamServerException(QString message);
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};

// The runtime is not installed (or not available on this platform), so no server can start.
class SamNotInstalled : public SamServerException
{
public:
    explicit SamNotInstalled(bool platformUnsupported = false);
    [[nodiscard]] bool platformUnsupported() const { return _platformUnsupported; }

private:
    bool _platformUnsupported = false;
};

// Left, top, right, bottom in image pixels.
struct SamBox {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool operator==(const SamBox &) const = default;
    [[nodiscard]] Json toJson() const;  // [left, top, right, bottom]
};

// Frames done of a running job.
struct SamProgress {
    int done = 0;
    int total = 0;
};

enum class SamJobStatus { Done, Cancelled, Failed };

// An object that a text scan found and the server added to the job.
struct SamScannedObject {
    int id = 0;      // the object id the server gave it
    int frame = 0;   // index into the request's frames
    SamBox box;
    QString label;
    bool dropped = false;
};

// The outcome of one propagation. A cancelled or failed result carries zeros and empty lists.
struct SamJobResult {
    SamJobStatus status = SamJobStatus::Failed;
    std::optional<QString> error;  // the server's or the client's reason for a failed job
    int written = 0;               // mask files the server wrote
    int emptyFrames = 0;           // frames whose mask came out empty
    double meanCoverage = 0.0;
    double seconds = 0.0;          // the server's run time
    // One entry per frame of the request, in frame order: the share of the frame the masks
    // cover; none where the server gave none.
    QList<std::optional<double>> coverage;
    QList<SamScannedObject> scanned;

    [[nodiscard]] static SamJobResult cancelled();
    [[nodiscard]] static SamJobResult failed(const QString &error);
};

// One predicted object mask: the server's score and coverage, and the PNG it wrote to the path
// the caller named.
struct SamPrediction {
    double score = 0.0;
    double coverage = 0.0;
    QString preview;
};

// One detection of a text query on the current image.
struct SamDetection {
    SamBox box;
    QString label;
};

// The marks of one object on one frame. Empty when it has no point, box or polygon.
struct SamPrompt {
    int frame = 0;             // index into the request's frames (not sent by "predict")
    QList<QPointF> points;
    QList<int> labels;         // one per point: 1 inside the object, 0 outside
    std::optional<SamBox> box;
    std::optional<QList<QPointF>> polygon;

    [[nodiscard]] bool isEmpty() const { return points.isEmpty() && !box && !polygon; }
    // Adds the prompt keys to `object`: "points" and "labels" only with at least one point, "box"
    // only with a box, "polygon" only with a polygon.
    void appendKeys(Json &object) const;
};

struct SamObjectPrompts {
    int id = 0;
    QList<SamPrompt> prompts;
    bool hidden = false;
};

// A propagation that also finds objects by a text query.
struct SamScanRequest {
    QString text;
    QString modelDir;  // the text detector's model folder
    int nextId = 1;    // the first id the server may give to an object it finds
    int every = 5;     // the frame interval of the scan
};

// One sequence's propagation, as the editing model builds it.
struct SamPropagateRequest {
    QStringList frames;              // image paths, in order
    QString outDir;                  // where the server writes one mask per frame
    QList<SamObjectPrompts> objects;
    QList<SamBox> rects;             // fixed rectangles
    QList<QList<QPointF>> polygons;  // fixed polygons
    bool wrap = false;               // frames are 360-degree equirectangular panoramas
    int dilate = 8;                  // pixels the masks are grown by
    bool keep = false;               // masks mark the subject to keep (else objects to remove)
    std::optional<int> start;        // update from this frame on
    QString cacheDir;                // the sequence's cache folder ("<frame file name>.npz" per frame)
    std::optional<SamScanRequest> scan;
    bool compose = false;            // build the masks again from the cache

    // The "propagate" parameters, in protocol order (without "id" and "cmd").
    [[nodiscard]] Json toParams() const;
};

// The text form of a JSON value as the protocol reads reasons: a string as it stands, anything
// else as its JSON text ("null" for an absent value).
[[nodiscard]] QString samJsonText(const Json &value);

} // namespace zorv
