/*
 * Moves a ProcessingStepController forward by looking for known phrases in log text. Each text
 * passes through two stages in apply(): alignment markers first, then training markers against the
 * step as it stands by then. The parser itself remembers nothing between texts, as step and counts
 * live in the controller. That is why a job log can keep one parser while the workspace log builds
 * a new one for each text.
 */
#include "modeling/engine_progress_parser.h"

#include <cmath>

namespace zorv {

namespace {

const QRegularExpression &trainingStepPattern()
{
    static const QRegularExpression pattern(QStringLiteral("Training step (\\d+)"));
    return pattern;
}

const QRegularExpression &barPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+)/(\\d+)"));
    return pattern;
}

} // namespace

// `steps` is kept by reference and must outlive the parser. `totalSteps` may be empty; apply()
// tests it before calling.
ModelingProgressParser::ModelingProgressParser(ProcessingStepController &steps, TotalSteps totalSteps)
    : _steps(steps)
    , _totalSteps(std::move(totalSteps))
{
}

// For a known total of 30000 the tolerance is 300, so a bar of 29800 passes and one of 120 does
// not. Rounding up leaves small totals a tolerance of at least 1.
bool ModelingProgressParser::sameTotal(qint64 a, qint64 b)
{
    const auto tolerance = static_cast<qint64>(std::ceil(static_cast<double>(b) * 0.01));
    return std::llabs(a - b) <= tolerance;
}

void ModelingProgressParser::apply(const QString &text)
{
    using Step = ProcessingStep;
    const Step step = _steps.step();

    // Alignment markers: only the first one the text holds counts.
    if (text.contains(QLatin1String("Running feature extraction"))) {
        // Each marker acts only from the step directly before it, so a repeated or late line
        // cannot move the job backwards.
        if (step == Step::Start)
            _steps.setStep(Step::Extraction);
    } else if (text.contains(QLatin1String("Running mapping"))) {
        if (step == Step::Extraction)
            _steps.setStep(Step::Mapping);
    } else if (text.contains(QLatin1String("Running image undistortion"))
               || text.contains(QLatin1String("Running model alignment"))) {
        if (step == Step::Mapping)
            _steps.setStep(Step::Alignment);
    }

    // Training markers: the first one the text holds ends the call. The step is read again, as an
    // alignment marker above may have moved it.
    const Step now = _steps.step();
    if (text.contains(QLatin1String("Starting up")) || text.contains(QLatin1String("Loaded dataset"))) {
        if (now == Step::Alignment || now == Step::Start)
            _steps.setStep(Step::Modeling);
        return;
    }
    if (text.contains(QLatin1String("Training step "))) {
        if (now != Step::Modeling)
            return;
        const QRegularExpressionMatch match = trainingStepPattern().match(text);
        if (!match.hasMatch())
            return;
        bool ok = false;
        const int n = match.captured(1).toInt(&ok);
        if (!ok)
            return;
        // The planned total is asked for only near the beginning and only while none is known, so
        // a total already set is kept.
        if (n <= 10 && _steps.modelingSteps() == 0 && _totalSteps)
            _steps.setModelingSteps(_totalSteps());
        _steps.updateModelingStep(n);
        return;
    }
    if (text.contains(QLatin1String("Done training!"))) {
        if (now == Step::Modeling)
            _steps.setStep(Step::Finish);
        return;
    }
    // Both signs are required, as a slash alone also occurs in paths. In "1500/30000 [01:10<22:00,
    // 21.5it/s]" the first number pair gives 1500 done of 30000.
    if (text.contains(QLatin1Char('/')) && text.contains(QLatin1String("it/s"))) {
        if (now != Step::Modeling)
            return;
        const QRegularExpressionMatch match = barPattern().match(text);
        if (!match.hasMatch())
            return;
        bool doneOk = false;
        bool totalOk = false;
        const int done = match.captured(1).toInt(&doneOk);
        const int total = match.captured(2).toInt(&totalOk);
        if (!doneOk || !totalOk)
            return;
        // Without a known total, the first bar seen while modeling supplies it; later bars must
        // agree with it to count.
        if (_steps.modelingSteps() == 0) {
            _steps.setModelingSteps(total);
            _steps.updateModelingStep(done);
        } else if (sameTotal(total, _steps.modelingSteps())) {
            _steps.updateModelingStep(done);
        }
    }
}

LogController::ProgressParser ModelingProgressParser::forSteps(ProcessingStepController &steps, TotalSteps totalSteps)
{
    // Copies of the returned function share this one parser, which lives as long as the last copy.
    auto parser = std::make_shared<ModelingProgressParser>(steps, std::move(totalSteps));
    return [parser](const QString &text) { parser->apply(text); };
}

void ModelingProgressParser::installWorkspaceParser()
{
    LogController::setWorkspaceParser([](ProcessingStepController &steps, const QString &text) {
        ModelingProgressParser(steps, [] { return 0; }).apply(text);
    });
}

} // namespace zorv
