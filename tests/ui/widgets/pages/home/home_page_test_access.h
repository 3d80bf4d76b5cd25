#pragma once

#include "ui/widgets/pages/home/home_model.h"

#include <optional>

namespace formulaclip {

// Puts a page into a given state for tests of what reads it (the screen),
// and reaches the page's own steps that have no public entry of their own.
class HomePageTestAccess {
public:
    struct Fields {
        QString latex;
        QString ocrText;
        std::optional<QByteArray> imageBytes;
        bool isLoading = false;
        std::optional<QString> errorMessage;
    };

    // Writes all fields, then announces one change, like the page's own runs do.
    static void set(HomePage &page, const Fields &fields)
    {
        if (fields.imageBytes && (!page.m_imageBytes || page.m_imageBytes->constData() != fields.imageBytes->constData()))
            page.takeClip(*fields.imageBytes); // publishes the bytes for the screen's image view
        page.m_latex = fields.latex;
        page.m_ocrText = fields.ocrText;
        page.m_imageBytes = fields.imageBytes;
        page.m_isLoading = fields.isLoading;
        page.m_errorMessage = fields.errorMessage;
        page.notifyListeners();
    }

    // A clip taken as a press takes it: the page busy with it, announced once.
    static void acceptClip(HomePage &page, const QByteArray &clip)
    {
        page.takeClip(clip);
        page.notifyListeners();
    }
    static void notify(HomePage &page) { page.notifyListeners(); }
};

} // namespace formulaclip
