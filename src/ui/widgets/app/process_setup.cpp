#include "ui/widgets/app/process_setup.h"

#include "platform/platform.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QScreen>
#include <QTextLayout>
#include <QtMath>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace formulaclip::process {

namespace {

bool rendererChosenByUser()
{
    for (const char *name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

} // namespace

void beforeApplication()
{
    if (!qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER"))
        qputenv("QV4_FORCE_INTERPRETER", "1");
}

void chooseRenderer()
{
    static const bool chosen = [] {
        // Without graphics hardware the software renderer draws the same
        // window without loading LLVM and compiling shaders at every start:
        // about half the start-up time and 80 MB less memory, measured under
        // Xvfb.
        if (!rendererChosenByUser() && !hasGraphicsHardware())
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Text drawn by the platform's own rasterizer, with the desktop's
        // hinting, as the rest of the desktop draws it and as the software
        // renderer always does, rather than from distance fields: with
        // OpenGL the first frame then neither makes the glyphs' distance
        // fields nor compiles their shader (some 4 ms of 75 on Mesa's
        // llvmpipe). Text that is scaled says so itself.
        QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
        return true;
    }();
    Q_UNUSED(chosen);
}

std::jthread warmUpFonts()
{
    // The prompt's text needs the font database on the user-interface
    // thread once the window's QML is on its way (prepareText): reading
    // fontconfig's configuration and every font's entry takes some 25
    // million instructions, which this thread spends while the
    // user-interface thread makes the QML engine and waits for the X
    // server. Qt's font database takes a lock of its own; whoever asks while
    // it is being read waits for the rest only.
    return std::jthread([] { (void)QFontDatabase::families(); });
}

void prepareText(const QFont &font, const QString &text)
{
    // One line, as long as the text.
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    // At the scale the window draws at on the primary screen, where it opens:
    // glyphs are kept per scale.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    // Qt's raster engine keeps the pictures of glyphs below 64 device pixels
    // (QT_MAX_CACHED_GLYPH_SIZE) and fills larger ones from their outlines
    // at every drawing, which drawing them here does not spare: at twice the
    // scale the prompt's cost this thread 108 million instructions to take
    // 17 million off the first frame (callgrind).
    constexpr qreal largestKeptGlyph = 64;
    const qreal pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    if (pixels * ratio >= largestKeptGlyph)
        return;
    QImage image(qCeil((line.naturalTextWidth() + 2) * ratio), qCeil((line.height() + 1) * ratio),
                 QImage::Format_RGB32);
    if (image.isNull())
        return;
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    // Qt keeps a glyph's picture for each quarter of a device pixel it may
    // start at; where the window's layout puts each glyph is not known here.
    for (const int quarter : {0, 1, 2, 3})
        layout.draw(&painter, QPointF(quarter / (4 * ratio), 0));
}

void afterFirstFrame()
{
#ifdef __GLIBC__
    // A capture makes and frees blocks of megabytes (the screen's picture,
    // the image read back for display, encodings). glibc raises its mmap
    // threshold to the largest block freed so far (up to 32 MiB); from then
    // on such blocks come from the heap and stay resident after they are
    // freed, some 8 MB after one whole-screen clip. A fixed threshold
    // (glibc's own starting value) keeps them mapped, so a free gives them
    // back. Not before the first frame: during start-up the graphics stack
    // makes and frees many blocks of a few hundred kilobytes, which the heap
    // serves again while mapping each one anew costs page faults (some 4 ms
    // of the start).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace formulaclip::process
