// The panel of the stripe art filter: the mode as a choice, the sizes in
// whole pixels (frei0r carries them as pixels / 1000), the background colour.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    property var defaultParameters: ['mode', 'period', 'gap', 'colour-width', 'background']

    function setControls() {
        modeCombo.currentIndex = filter.get('mode') === 'rgb' ? 1 : 0;
        periodSlider.value = Math.round(filter.getDouble('period') * 1000);
        gapSlider.value = Math.round(filter.getDouble('gap') * 1000);
        widthSlider.value = Math.round(filter.getDouble('colour-width') * 1000);
        colourPicker.value = filter.get('background');
    }

    width: 350
    height: 150
    Component.onCompleted: {
        // Whole frames: MLT's slices would each start the grid again.
        filter.set('threads', 0);
        if (filter.isNew) {
            filter.set('mode', 'cmy');
            filter.set('period', 0.006);
            filter.set('gap', 0);
            filter.set('colour-width', 0.002);
            filter.set('background', '#ffffff');
            filter.savePreset(defaultParameters);
        }
        setControls();
    }

    GridLayout {
        columns: 3
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            Layout.columnSpan: 2
            parameters: defaultParameters
            onPresetSelected: setControls()
        }

        Label {
            text: qsTr('Mode')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: modeCombo

            implicitWidth: 180
            model: ['CMY', 'RGB']
            onActivated: filter.set('mode', currentIndex === 1 ? 'rgb' : 'cmy')
        }

        Shotcut.UndoButton {
            onClicked: {
                modeCombo.currentIndex = 0;
                filter.set('mode', 'cmy');
            }
        }

        Label {
            text: qsTr('Period')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: periodSlider

            minimumValue: 1
            maximumValue: 1000
            suffix: ' px'
            onValueChanged: filter.set('period', Math.round(value) / 1000)
        }

        Shotcut.UndoButton {
            onClicked: periodSlider.value = 6
        }

        Label {
            text: qsTr('Gap')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: gapSlider

            minimumValue: 0
            maximumValue: 1000
            suffix: ' px'
            onValueChanged: filter.set('gap', Math.round(value) / 1000)
        }

        Shotcut.UndoButton {
            onClicked: gapSlider.value = 0
        }

        Label {
            text: qsTr('Colour width')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: widthSlider

            minimumValue: 1
            maximumValue: 1000
            suffix: ' px'
            onValueChanged: filter.set('colour-width', Math.round(value) / 1000)
        }

        Shotcut.UndoButton {
            onClicked: widthSlider.value = 2
        }

        Label {
            text: qsTr('Background')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ColorPicker {
            id: colourPicker

            onValueChanged: filter.set('background', value)
        }

        Shotcut.UndoButton {
            onClicked: colourPicker.value = '#ffffff'
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
