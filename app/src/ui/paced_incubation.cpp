/*
 * Makes pending QML objects in slices driven by a zero-interval single-shot timer, so control
 * returns to the event loop between them. The count callback starts the timer, and slice re-arms
 * it while objects remain.
 */
#include "ui/paced_incubation.h"

#include <QQmlEngine>

namespace zorv {

PacedIncubation *PacedIncubation::install(QQmlEngine *engine)
{
    if (!engine)
        return nullptr;
    if (PacedIncubation *current = of(engine))
        return current;
    auto *paced = new PacedIncubation(engine);
    engine->setIncubationController(paced);
    // Objects already pending would otherwise wait for the next change of the count before their
    // first slice.
    paced->incubatingObjectCountChanged(paced->incubatingObjectCount());
    return paced;
}

PacedIncubation *PacedIncubation::of(const QQmlEngine *engine)
{
    return engine ? dynamic_cast<PacedIncubation *>(engine->incubationController()) : nullptr;
}

PacedIncubation::PacedIncubation(QQmlEngine *engine)
    : QObject(engine)
{
    setObjectName(QStringLiteral("paced incubation"));
    _next.setSingleShot(true);
    _next.setInterval(0);
    connect(&_next, &QTimer::timeout, this, &PacedIncubation::slice);
}

void PacedIncubation::incubatingObjectCountChanged(int count)
{
    if (count > 0 && !_next.isActive())
        _next.start();
}

void PacedIncubation::slice()
{
    ++_slices;
    incubateFor(kSliceMs);
    if (incubatingObjectCount() > 0)
        _next.start();
}

} // namespace zorv
