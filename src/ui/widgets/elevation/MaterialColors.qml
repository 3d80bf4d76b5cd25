pragma Singleton
import QtQuick
import QtQuick.Controls.Material

// Material 2 colour roles that Qt 6.4's Material style does not name. Each
// takes the theme of the place that asks (its Material.theme), so a binding
// follows a change of theme.
QtObject {
    // On-surface: text and marks drawn straight on the surface, at full
    // strength (Material.foreground is the 87 % body-text tint of it).
    function onSurface(theme) {
        return theme === Material.Dark ? "#FFFFFF" : "#000000"
    }

    // Material 2's error colour, which it derives for the dark theme.
    function error(theme) {
        return theme === Material.Dark ? "#CF6679" : "#B00020"
    }
}
