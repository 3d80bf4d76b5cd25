// The colour roles the window's own items draw with, held to what Qt's
// Material style gives a highlighted round button in the same theme, with the
// window's Blue primary and accent.
#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Compares colours role by role: a QML probe button collects two maps under the same keys, one
// filled from MaterialStyle and one from the Material attached properties, and the test reads both
// back as variants. The style is chosen once, before any QML that imports the controls is loaded,
// because Qt Quick Controls cannot change its style after that. Two themes by six roles give
// twelve rows, and each builds its own engine and probe.
Q_IMPORT_QML_PLUGIN(FormulaClip_ElevationPlugin)

namespace {

// The keys of both maps must match the role names in the data function. MaterialStyle's accent
// stands on our side of two keys, so it must equal both the style's accent and its highlighted
// button colour.
const char *probeQml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import FormulaClip.Elevation

RoundButton {
    property bool dark
    highlighted: true
    Material.theme: dark ? Material.Dark : Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue

    // Each role as ours gives it, and as the style does.
    readonly property var ours: ({
        background: MaterialStyle.background(dark),
        foreground: MaterialStyle.foreground(dark),
        accent: MaterialStyle.accent(dark),
        highlightedButton: MaterialStyle.accent(dark),
        ripple: MaterialStyle.ripple(dark),
        disabledButton: MaterialStyle.disabledButton(dark)
    })
    readonly property var style: ({
        background: Material.backgroundColor,
        foreground: Material.foreground,
        accent: Material.accentColor,
        highlightedButton: Material.highlightedButtonColor,
        ripple: Material.rippleColor,
        disabledButton: Material.buttonDisabledColor
    })
}
)";

} // namespace

class TestMaterialStyle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void colourRolesAreTheStyles_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("role");
        for (const bool dark : {false, true}) {
            for (const char *role : {"background", "foreground", "accent", "highlightedButton", "ripple",
                                     "disabledButton"}) {
                QTest::addRow("%s, %s", dark ? "dark" : "light", role) << dark << QString::fromLatin1(role);
            }
        }
    }

    void colourRolesAreTheStyles()
    {
        QFETCH(bool, dark);
        QFETCH(QString, role);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(probeQml, QUrl(QStringLiteral("qrc:/tst_material_style/probe.qml")));
        // The theme is set while the probe is created, so both maps are already bound to the right
        // one when they are read.
        std::unique_ptr<QObject> probe(component.createWithInitialProperties({{QStringLiteral("dark"), dark}}));
        QVERIFY2(probe, qPrintable(component.errorString()));

        const QVariantMap ours = probe->property("ours").toMap();
        const QVariantMap style = probe->property("style").toMap();
        QVERIFY(ours.contains(role) && style.contains(role));
        const QColor expected = style.value(role).value<QColor>();
        // An entry that is not a colour converts to an invalid QColor; without this check two such
        // entries would compare as equal.
        QVERIFY(expected.isValid());
        // Comparing rgba() includes the alpha, which a translucent colour needs, and ignores how
        // each QColor stores its channels.
        QCOMPARE(ours.value(role).value<QColor>().rgba(), expected.rgba());
    }
};

QTEST_MAIN(TestMaterialStyle)
#include "tst_material_style.moc"
