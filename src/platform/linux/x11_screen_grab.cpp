#include "platform/linux/x11_screen_grab.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <qpa/qplatformscreen.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace formulaclip {

namespace {

// The root window of the X screen the application was started on.
const xcb_screen_t *defaultXScreen(xcb_connection_t *connection)
{
    int number = 0;
    char *host = nullptr;
    int display = 0;
    const QByteArray name = qgetenv("DISPLAY");
    if (xcb_parse_display(name.constData(), &host, &display, &number) == 0)
        number = 0;
    std::free(host);
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0; xcb_screen_next(&it), --number) {
        if (number == 0)
            return it.data;
    }
    return nullptr;
}

// Whether the root window's pixels arrive as QImage::Format_RGB32 lays them
// out in memory: 32 bits a pixel, rows on 32-bit boundaries, blue in the
// lowest byte of a word in this machine's byte order.
bool rootIsXrgb32(const xcb_setup_t *setup, const xcb_screen_t *screen)
{
    if (screen->root_depth != 24 && screen->root_depth != 32)
        return false;
    const bool pixelsLittleEndian = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if (pixelsLittleEndian != (QSysInfo::ByteOrder == QSysInfo::LittleEndian))
        return false;
    bool formatFits = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth)
            formatFits = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    }
    if (!formatFits)
        return false;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            const xcb_visualtype_t *visual = visuals.data;
            if (visual->visual_id == screen->root_visual) {
                return visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
            }
        }
    }
    return false;
}

} // namespace

std::optional<QImage> grabX11Screen(QScreen *screen)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !screen)
        return std::nullopt;
    const xcb_screen_t *root = defaultXScreen(connection);
    if (!root || !rootIsXrgb32(xcb_get_setup(connection), root))
        return std::nullopt;

    // Where the screen's device pixels lie on the X server, as Qt's grab
    // reads them: at a fractional scale factor they cannot be told back from
    // the logical geometry.
    const QRect place = screen->handle() ? screen->handle()->geometry() : QRect();
    if (place.isEmpty() || place.left() < 0 || place.top() < 0 || place.right() >= root->width_in_pixels
        || place.bottom() >= root->height_in_pixels)
        return std::nullopt;

    xcb_generic_error_t *error = nullptr;
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root, int16_t(place.left()), int16_t(place.top()),
                      uint16_t(place.width()), uint16_t(place.height()), ~0u),
        &error);
    std::free(error);
    if (!reply)
        return std::nullopt;
    const qsizetype bytesPerLine = qsizetype(place.width()) * 4;
    if (xcb_get_image_data_length(reply) < bytesPerLine * place.height()) {
        std::free(reply);
        return std::nullopt;
    }
    uchar *pixels = xcb_get_image_data(reply);
    // A 24-bit screen leaves the fourth byte to chance; RGB32 wants it opaque.
    if (reply->depth == 24) {
        auto *pixel = reinterpret_cast<quint32 *>(pixels);
        for (qsizetype i = 0, count = qsizetype(place.width()) * place.height(); i < count; ++i)
            pixel[i] |= 0xff000000u;
    }
    QImage picture(
        pixels, place.width(), place.height(), bytesPerLine, QImage::Format_RGB32,
        [](void *held) { std::free(held); }, reply);
    picture.setDevicePixelRatio(screen->devicePixelRatio());
    return picture;
}

} // namespace formulaclip
