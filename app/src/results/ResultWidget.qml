import QtQuick
import QtQuick.Layouts
import Zorv.Studio

// The results section of the project explorer: the project's jobs, the working-difference notice
// and the result files grouped by kept alignment. Every decision is the controller's; the rows
// share the explorer's one selection.
ColumnLayout {
    id: widget

    readonly property ResultExplorerController controller: ResultExplorerFactory.make(widget)

    objectName: "resultWidget"
    spacing: 0

    function resultActions(path) {
        const entries = widget.controller ? widget.controller.resultMenu(path) : [];
        const list = [];
        for (let i = 0; i < entries.length; ++i) {
            const entry = entries[i];
            list.push({label: entry.label, primary: entry.primary, destructive: entry.destructive,
                       icon: entry.destructive ? "delete" : (entry.name === "open_in_folder" ? "folder-open" : ""),
                       onSelected: function() { widget.controller.runResultAction(entry.name, path); }});
        }
        return list;
    }

    function groupActions(key) {
        const entries = widget.controller ? widget.controller.groupMenu(key) : [];
        const list = [];
        for (let i = 0; i < entries.length; ++i) {
            const entry = entries[i];
            list.push({label: entry.label, destructive: entry.destructive,
                       icon: entry.destructive ? "delete" : (entry.name === "open_in_folder" ? "folder-open" : ""),
                       onSelected: function() { widget.controller.runGroupAction(entry.name, key); }});
        }
        return list;
    }

    // A small icon starts a long job: the user says yes first, in words, as with every start
    // that is not the start button itself.
    function confirmAlignOnly() {
        DialogUtil.confirm(widget, "align_only_confirm_title", "align_only_confirm_body", "cancel",
                           "alignment.align_only").then(function(confirmed) {
            if (confirmed && widget.controller)
                widget.controller.alignOnly();
        });
    }

    function jobActions(id) {
        const entries = widget.controller ? widget.controller.jobMenu(id) : [];
        const list = [];
        for (let i = 0; i < entries.length; ++i)
            list.push({label: entries[i].label, destructive: true, icon: "delete",
                       onSelected: function() { widget.controller.runJobAction(id); }});
        return list;
    }

    ExplorerSection {
        objectName: "resultSectionHeader"
        Layout.fillWidth: true
        visible: widget.controller !== null
        title: widget.controller ? widget.controller.title : ""
        subtitle: widget.controller ? widget.controller.subtitle : ""
        expanded: widget.controller ? widget.controller.sectionExpanded : true
        actions: widget.controller && widget.controller.showAlignOnly
                 ? [{icon: "play", tooltip: I18n.t("alignment.align_only_tooltip"), onTriggered: widget.confirmAlignOnly}]
                 : []
        onToggle: widget.controller.toggleSection()
    }

    Repeater {
        model: widget.controller ? widget.controller.rows : []

        ExplorerRow {
            id: row

            required property var modelData
            required property int index

            objectName: "resultRow_" + index
            Layout.fillWidth: true
            label: modelData.label
            icon: modelData.icon || ""
            badge: modelData.locked ? "lock" : ""
            depth: modelData.depth
            // A job's status and preset need the row's width; its alignment is in its details.
            trailing: modelData.kind === "job" ? "" : (modelData.trailing || "")
            tooltip: modelData.tooltip || ""
            active: !!modelData.active || !!modelData.open
            inUse: !!modelData.active
            muted: !!modelData.dimmed
            expandable: !!modelData.expandable
            expanded: !!modelData.expanded
            selected: {
                void ExplorerSelection.current;
                return modelData.key !== "" && ExplorerSelection.highlights(modelData.key, !!modelData.open);
            }
            tapCallback: {
                const data = modelData;
                if (data.kind === "result")
                    return function() { widget.controller.tapResult(data.path); };
                if (data.kind === "group")
                    return function() { widget.controller.tapGroup(data.groupKey); };
                if (data.kind === "job")
                    return function() { widget.controller.selectJob(data.jobId); };
                return null;
            }
            doubleTapCallback: {
                const data = modelData;
                if (data.kind === "result")
                    return function() { widget.controller.doubleTapResult(data.path); };
                if (data.kind === "group")
                    return function() { widget.controller.doubleTapGroup(data.groupKey); };
                return null;
            }
            selectCallback: {
                const data = modelData;
                if (data.kind === "result")
                    return function() { widget.controller.selectResultDetail(data.path); };
                if (data.kind === "group")
                    return function() { widget.controller.selectGroupDetail(data.groupKey); };
                if (data.kind === "job")
                    return function() { widget.controller.selectJob(data.jobId); };
                return null;
            }
            actions: modelData.kind === "result" ? widget.resultActions(modelData.path)
                     : modelData.kind === "job" ? widget.jobActions(modelData.jobId)
                     : modelData.kind === "group" ? widget.groupActions(modelData.groupKey) : []
            quickAction: {
                if (modelData.kind !== "group" || !widget.controller)
                    return null;
                const quick = widget.controller.groupQuickAction(modelData.groupKey);
                if (!quick.name)
                    return null;
                const key = modelData.groupKey;
                return {label: quick.label, icon: "open",
                        onSelected: function() { widget.controller.runGroupAction(quick.name, key); }};
            }
        }
    }
}
