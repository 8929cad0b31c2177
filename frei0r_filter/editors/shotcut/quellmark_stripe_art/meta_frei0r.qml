// Shotcut lists a filter only where it finds a description like this one,
// beside the filter's own panel (ui_frei0r.qml).
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr("Stripe Art")
    keywords: qsTr('cmy rgb columns cells quellmark', 'search keywords for the Stripe Art video filter') + ' stripe art'
    mlt_service: "frei0r.quellmark_stripe_art"
    qml: "ui_frei0r.qml"
}
