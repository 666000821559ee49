#pragma once

#include <QStringView>
#include <QUrl>

namespace zorv {

// The resource address of a screen or dialog of the studio's QML module, from its short path
// "<folder>/<File>.qml": qmlScreenUrl(u"shell/RootView.qml") is
// qrc:/Zorv/Studio/shell/RootView.qml. The one place that spells the module's resource prefix.
[[nodiscard]] QUrl qmlScreenUrl(QStringView path);

} // namespace zorv
