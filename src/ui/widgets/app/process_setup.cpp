#include "ui/widgets/app/process_setup.h"

#include "platform/platform.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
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
    // thread, after the window's QML types are read: reading fontconfig's
    // configuration and every font's entry takes some 25 million
    // instructions, which this thread spends while the user-interface
    // thread waits for the X server and QML's loader thread. Qt's font
    // database takes a lock of its own; whoever asks while it is being read
    // waits for the rest only.
    return std::jthread([] { (void)QFontDatabase::families(); });
}

void prepareText(const QFont &font, const QString &text)
{
    // One line, as long as the text.
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    QImage image(qCeil(line.naturalTextWidth()) + 2, qCeil(line.height()) + 1, QImage::Format_RGB32);
    if (image.isNull())
        return;
    QPainter painter(&image);
    // Qt keeps a glyph's picture for each quarter of a pixel it may start at;
    // where the window's layout puts each glyph is not known here.
    for (const qreal x : {0.0, 0.25, 0.5, 0.75})
        layout.draw(&painter, QPointF(x, 0));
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
