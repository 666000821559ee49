import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import Zorv.Studio

// The root of the window: every page of the navigator, over the window background.
Rectangle {
    id: root

    color: "#161616"
    Universal.theme: Universal.Dark
    Universal.accent: "#0F8F65"

    StackView {
        id: stack

        anchors.fill: parent
    }

    Connections {
        target: App.navigator

        function onStackRequest(operation, page, properties) {
            switch (operation) {
            case Navigator.Push:
                stack.push(page, properties, StackView.Immediate);
                break;
            case Navigator.ReplaceTop:
                stack.replace(stack.currentItem, page, properties, StackView.Immediate);
                break;
            case Navigator.ReplaceAll:
                stack.clear(StackView.Immediate);
                stack.push(page, properties, StackView.Immediate);
                break;
            case Navigator.Pop:
                stack.pop(StackView.Immediate);
                break;
            }
        }
    }
}
