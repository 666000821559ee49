/*
 * Holds a fixed table of licence assets and turns it into the list that QML shows. `rows` gives
 * the table without touching the files; `entries` walks it and reads each text from the program's
 * resources.
 */
#include "shell/license_registry.h"

#include <QFile>

namespace zorv {

// A QML singleton's `create` hands its object to the engine, which deletes it.
LicenseRegistry *LicenseRegistry::create(QQmlEngine *, QJSEngine *)
{
    return new LicenseRegistry;
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. A package may stand in several rows when several texts apply, as ExifTool does, and the
// rows are not merged.
const QList<LicenseRegistry::Row> &LicenseRegistry::rows()
{
    static const QList<Row> table{
        {"assets/licenses/apache-2.0.txt",
         {"Brush (3D Gaussian Splatting engine, macOS)", "gsplat (3D Gaussian Splatting engine, Windows)", "OpenCV",
          "OpenImageIO", "SAM 2 (Segment Anything Model 2, code and model weights)",
          "Grounding DINO (find-by-name model weights)", "Hugging Face Transformers · Tokenizers"}},
        {"assets/licenses/mit-playcanvas.txt",
         {"SuperSplat", "Zorv Splat Editor (built-in editor based on SuperSplat)"}},
        {"assets/licenses/bsd-3-colmap.txt", {"COLMAP", "PyCOLMAP"}},
        {"assets/licenses/bsd-3-numpy.txt", {"NumPy"}},
        {"assets/licenses/bsd-3-micromamba.txt", {"micromamba"}},
        {"assets/licenses/mit-faiss.txt", {"FAISS", "Hydra", "iopath"}},
        {"assets/licenses/bsd-3-pytorch.txt", {"PyTorch"}},
        {"assets/licenses/pytorch-notice.txt", {"PyTorch (third-party notices)"}},
        {"assets/licenses/bsd-3-torchvision.txt", {"torchvision"}},
        {"assets/licenses/bsd-3-omegaconf.txt", {"OmegaConf"}},
        {"assets/licenses/tqdm-notice.txt", {"tqdm"}},
        {"assets/licenses/mpl-2.0.txt", {"tqdm (MPL 2.0)"}},
        {"assets/licenses/hpnd-pillow.txt", {"Pillow"}},
        {"assets/licenses/psf-python.txt", {"Python"}},
        {"assets/licenses/lgpl-3.0.txt", {"FFmpeg"}},
        {"assets/licenses/gpl-3.0.txt", {"FFmpeg (GPLv3 text referenced by LGPLv3)", "ExifTool (GPL option)"}},
        {"assets/licenses/artistic-1.0.txt", {"ExifTool"}},
        {"assets/licenses/exiftool-notice.txt", {"ExifTool (copyright notice)"}},
        {"assets/licenses/nvidia-cuda-eula.txt", {"NVIDIA CUDA Toolkit runtime libraries (Windows)"}},
        {"assets/licenses/nvidia-cudnn-sla.txt", {"NVIDIA cuDNN (Windows)"}},
        {"assets/licenses/intel-eula-developer-tools.txt", {"Intel OpenMP Runtime (Windows)"}},
    };
    return table;
}

QVariantList LicenseRegistry::entries()
{
    QVariantList out;
    for (const Row &row : rows()) {
        // The resource path is ":/" plus the asset, for example ":/assets/licenses/mpl-2.0.txt".
        QFile file(QStringLiteral(":/") + row.asset);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A readable but empty file still gives an entry, with an empty text.
        out.append(QVariantMap{{QStringLiteral("packages"), row.packages},
                               {QStringLiteral("text"), QString::fromUtf8(file.readAll())}});
    }
    return out;
}

} // namespace zorv
