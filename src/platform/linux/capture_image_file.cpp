#include "capture_image_file.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRgba64>
#include <QSaveFile>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace formulaclip {

CaptureError::CaptureError(const QString &what)
    : std::runtime_error(what.toStdString())
{
}

namespace {

// Up to 256 distinct colours, each with its palette index: an open-addressed
// table, a quarter full at most, so a look-up rarely probes twice.
class ColourTable {
public:
    static constexpr int capacity = 256;

    ColourTable() { m_index.fill(-1); }

    // Adds the colour; false when it would be one more than the capacity.
    bool add(QRgb colour)
    {
        const int slot = find(colour);
        if (m_index[slot] >= 0)
            return true;
        if (m_count == capacity)
            return false;
        m_key[slot] = colour;
        m_index[slot] = std::int16_t(m_count);
        m_colours[m_count++] = colour;
        return true;
    }

    int size() const { return m_count; }
    QRgb colour(int index) const { return m_colours[index]; }
    // Only for colours that were added.
    int indexOf(QRgb colour) const { return m_index[find(colour)]; }

    // Puts the translucent colours first, so that the transparency chunk,
    // which may stop after the last translucent entry, stays short. Gives
    // how many there are.
    int moveTranslucentFirst()
    {
        std::array<std::int16_t, capacity> newIndex{};
        std::array<QRgb, capacity> ordered{};
        int next = 0;
        for (const bool translucent : {true, false}) {
            for (int i = 0; i < m_count; ++i) {
                if ((qAlpha(m_colours[i]) != 255) == translucent) {
                    newIndex[i] = std::int16_t(next);
                    ordered[next++] = m_colours[i];
                }
            }
        }
        for (std::int16_t &index : m_index) {
            if (index >= 0)
                index = newIndex[index];
        }
        m_colours = ordered;
        int translucent = 0;
        while (translucent < m_count && qAlpha(m_colours[translucent]) != 255)
            ++translucent;
        return translucent;
    }

private:
    static constexpr int tableSize = 4 * capacity;

    int find(QRgb colour) const
    {
        // Fibonacci hashing: the top bits of the product mix every byte.
        int slot = int((colour * 2654435761u) >> 22);
        while (m_index[slot] >= 0 && m_key[slot] != colour)
            slot = (slot + 1) & (tableSize - 1);
        return slot;
    }

    std::array<QRgb, tableSize> m_key{};
    std::array<std::int16_t, tableSize> m_index{};
    std::array<QRgb, capacity> m_colours{};
    int m_count = 0;
};

// What the encoder needs to know of the pixels to pick the colour type.
struct Survey {
    bool gray = true;
    bool opaque = true;
    bool fewColours = true; // at most ColourTable::capacity
    ColourTable colours;
};

// One pass over a picture in Format_RGB32 or Format_ARGB32. Runs of one
// colour, the bulk of any screen clip, cost a comparison a pixel.
Survey survey(const QImage &image)
{
    const bool knownOpaque = image.format() == QImage::Format_RGB32;
    // Format_RGB32 promises 0xff in the unused byte but nothing enforces it.
    const QRgb alphaMask = knownOpaque ? 0xff000000u : 0u;
    Survey found;
    QRgb previous = ~(reinterpret_cast<const QRgb *>(image.constScanLine(0))[0] | alphaMask);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb colour = line[x] | alphaMask;
            if (colour == previous)
                continue;
            previous = colour;
            found.gray = found.gray && qRed(colour) == qGreen(colour) && qGreen(colour) == qBlue(colour);
            found.opaque = found.opaque && qAlpha(colour) == 255;
            found.fewColours = found.fewColours && found.colours.add(colour);
        }
        // Nothing left to learn: the picture needs full RGB (and alpha).
        if (!found.gray && !found.fewColours && (knownOpaque || !found.opaque))
            break;
    }
    return found;
}

// The same for a picture of 16 bits a channel (Format_RGBA64 or
// Format_RGBX64), and whether each channel is an 8-bit value widened
// (v × 257), which 8 bits hold exactly.
struct DeepSurvey {
    bool gray = true;
    bool opaque = true;
    bool eightBit = true;
};

DeepSurvey surveyDeep(const QImage &image)
{
    const auto widened = [](quint16 value) { return value % 257 == 0; };
    DeepSurvey found;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgba64 *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgba64 colour = line[x];
            found.gray = found.gray && colour.red() == colour.green() && colour.green() == colour.blue();
            found.opaque = found.opaque && colour.alpha() == 0xffff;
            found.eightBit = found.eightBit && widened(colour.red()) && widened(colour.green())
                && widened(colour.blue()) && widened(colour.alpha());
        }
    }
    return found;
}

// Formats with more than 8 bits in a channel, which 8-bit PNG would round.
bool isDeep(QImage::Format format)
{
    switch (format) {
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

// The IHDR, PLTE and tRNS of the file, and how one row of it is made.
struct Header {
    int width = 0;
    int height = 0;
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    int channels = 3;
    std::array<png_color, 256> palette{};
    std::array<png_byte, 256> paletteAlpha{};
    int paletteSize = 0;
    int translucentEntries = 0;
};

using RowFill = std::function<void(int y, png_byte *row)>;

// Where libpng's errors and output go. Plain data: libpng leaves through
// longjmp, which must skip no destructor.
struct PngSink {
    QByteArray *bytes = nullptr;
    char error[160] = {};
};

[[noreturn]] void failPng(png_structp png, png_const_charp message)
{
    auto *sink = static_cast<PngSink *>(png_get_error_ptr(png));
    qstrncpy(sink->error, message, sizeof sink->error);
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

void appendPngBytes(png_structp png, png_bytep data, size_t length)
{
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    bool appended = true;
    try {
        sink->bytes->append(reinterpret_cast<const char *>(data), qsizetype(length));
    } catch (...) {
        appended = false;
    }
    // Outside the handler: png_error leaves by longjmp.
    if (!appended)
        png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

int libpngFilter(PngCompression::Filter filter)
{
    switch (filter) {
    case PngCompression::Filter::None:
        return PNG_FILTER_NONE;
    case PngCompression::Filter::Sub:
        return PNG_FILTER_SUB;
    case PngCompression::Filter::Up:
        return PNG_FILTER_UP;
    case PngCompression::Filter::Average:
        return PNG_FILTER_AVG;
    case PngCompression::Filter::Paeth:
        return PNG_FILTER_PAETH;
    case PngCompression::Filter::Adaptive:
        return PNG_ALL_FILTERS;
    case PngCompression::Filter::ByRow:
        return PNG_FILTER_PAETH;
    }
    return PNG_FILTER_NONE;
}

int zlibStrategy(PngCompression::Strategy strategy)
{
    switch (strategy) {
    case PngCompression::Strategy::Default:
        return Z_DEFAULT_STRATEGY;
    case PngCompression::Strategy::Filtered:
        return Z_FILTERED;
    case PngCompression::Strategy::Rle:
        return Z_RLE;
    }
    return Z_DEFAULT_STRATEGY;
}

// Whether a row of the file is better predicted than stored as it is. Text
// and flat colour, most of a screen, deflate best unfiltered: a glyph repeats
// byte for byte along the text, and a prediction from the row above would
// wipe that out. Ramps, shading and photographs do not repeat; there the
// Paeth predictor leaves small numbers that deflate well. A row counts as a
// ramp when a tenth of its pixels step from their left neighbour by a little
// (at most 8 in every channel, judged on the high bytes of 16-bit samples).
// On the sample clips of bench/capture this comes within a tenth of the best
// single filter for each clip, where each single filter is far off on some:
// None on shading (eight times larger), Paeth on text (a quarter larger).
bool isRampRow(const png_byte *row, int width, int bytesPerPixel, int bytesPerSample)
{
    constexpr int smallStep = 8;
    const int needed = std::max(8, width / 10);
    int ramps = 0;
    for (int x = 1; x < width; ++x) {
        const png_byte *pixel = row + x * bytesPerPixel;
        bool same = true;
        bool small = true;
        for (int i = 0; i < bytesPerPixel; i += bytesPerSample) {
            const int step = int(pixel[i]) - int(pixel[i - bytesPerPixel]);
            same = same && step == 0;
            small = small && step >= -smallStep && step <= smallStep;
        }
        if (small && !same && ++ramps >= needed)
            return true;
    }
    return false;
}

// The libpng calls, between setjmp and any longjmp of libpng's. Every object
// with a destructor lives in the caller; `row` holds one row of the file.
bool writePng(png_structp png, png_infop info, const Header &header, const PngCompression &compression,
              const RowFill &fill, png_byte *row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(header.width), png_uint_32(header.height), header.bitDepth,
                 header.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (header.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, header.palette.data(), header.paletteSize);
        if (header.translucentEntries > 0)
            png_set_tRNS(png, info, header.paletteAlpha.data(), header.translucentEntries, nullptr);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    } else {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, libpngFilter(compression.filter));
    }
    png_set_compression_level(png, compression.level);
    png_set_compression_strategy(png, zlibStrategy(compression.strategy));
    // Fewer, larger IDAT chunks and calls into zlib.
    png_set_compression_buffer_size(png, 64 * 1024);
    png_write_info(png, info);
    for (int y = 0; y < header.height; ++y) {
        fill(y, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

// ---- Our own writer: the rows filtered and deflated in strips, side by side ----
//
// A whole screen takes tens of milliseconds to deflate, which the user waits
// for between letting go of the mouse and the upload. The rows are split
// into strips that are filtered and deflated side by side, a row at a time,
// by a thread for each core that takes strips as it comes free. Each strip
// is primed with the last 32 KiB of the one before (the window a single
// stream would have had) and ended on a byte boundary, so that the strips
// joined make one zlib stream that differs from a single pass only where a
// match would have crossed a strip's start.

constexpr size_t deflateWindow = 32 * 1024;
// Below this many filtered bytes a strip (its own zlib state, its primer)
// costs more than it saves.
constexpr size_t bytesPerStrip = 512 * 1024;
constexpr unsigned maximumStrips = 8;

void putBigEndian32(std::vector<unsigned char> &out, uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value >> 24));
    out.push_back(static_cast<unsigned char>(value >> 16));
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

void appendChunk(QByteArray &file, const char type[4], const unsigned char *data, size_t length)
{
    std::vector<unsigned char> head;
    putBigEndian32(head, uint32_t(length));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, head.data() + 4, 4);
    // zlib answers a null buffer with the initial value, not the running one.
    if (length > 0)
        crc = crc32_z(crc, data, length);
    std::vector<unsigned char> tail;
    putBigEndian32(tail, uint32_t(crc));
    file.append(reinterpret_cast<const char *>(head.data()), qsizetype(head.size()));
    file.append(reinterpret_cast<const char *>(data), qsizetype(length));
    file.append(reinterpret_cast<const char *>(tail.data()), qsizetype(tail.size()));
}

int paethPredictor(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row of the file as stored: its filter type, then the filtered bytes.
// `above` is the unfiltered row above, or nullptr for the first row.
void filterRow(const png_byte *row, const png_byte *above, size_t rowBytes, int bytesPerPixel, bool paeth,
               unsigned char *out)
{
    if (!paeth) {
        out[0] = 0;
        std::copy(row, row + rowBytes, out + 1);
        return;
    }
    out[0] = 4;
    const size_t step = size_t(bytesPerPixel);
    for (size_t i = 0; i < rowBytes; ++i) {
        const int a = i >= step ? row[i - step] : 0;
        const int b = above ? above[i] : 0;
        const int c = above && i >= step ? above[i - step] : 0;
        out[1 + i] = static_cast<unsigned char>(row[i] - paethPredictor(a, b, c));
    }
}

struct Strip {
    int firstRow = 0;
    int endRow = 0;
    size_t filteredBytes = 0;
    // The strip deflated, behind two bytes left for the zlib stream's head.
    std::vector<unsigned char> deflated = std::vector<unsigned char>(2);
    uLong adler = 1;
    bool ok = true;
};

// Whether the row is stored as Paeth predicts it rather than as it is.
bool predictsRow(const png_byte *row, const Header &header, const PngCompression &compression)
{
    if (header.colourType == PNG_COLOR_TYPE_PALETTE)
        return false;
    switch (compression.filter) {
    case PngCompression::Filter::Paeth:
        return true;
    case PngCompression::Filter::ByRow:
        return isRampRow(row, header.width, header.channels * header.bitDepth / 8, header.bitDepth / 8);
    default:
        return false;
    }
}

// Hands zlib what it was given (and, with Z_SYNC_FLUSH or Z_FINISH, all of
// it), appending what comes out.
bool pump(z_stream &stream, std::vector<unsigned char> &out, int flush)
{
    std::array<unsigned char, 64 * 1024> scratch;
    for (;;) {
        stream.next_out = scratch.data();
        stream.avail_out = uInt(scratch.size());
        const int result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR)
            return false;
        out.insert(out.end(), scratch.data(), scratch.data() + (scratch.size() - stream.avail_out));
        if (flush == Z_FINISH ? result == Z_STREAM_END : stream.avail_out != 0 && stream.avail_in == 0)
            return true;
    }
}

// Fills, filters and deflates the strip's rows, one at a time, as one piece
// of a raw deflate stream; runs on a thread of its own. The strip is primed
// with the filtered rows that end the strip before it, which it filters
// again itself (a row's filtering depends only on it and the row above).
void encodeStripRows(Strip &strip, const Header &header, const PngCompression &compression, const RowFill &fill,
                     size_t rowBytes, bool last)
{
    z_stream stream{};
    if (deflateInit2(&stream, compression.level, Z_DEFLATED, -15, 8, zlibStrategy(compression.strategy)) != Z_OK) {
        strip.ok = false;
        return;
    }
    const size_t storedRow = rowBytes + 1;
    const int primerRows = int(std::min<size_t>(size_t(strip.firstRow), deflateWindow / storedRow + 1));
    std::vector<unsigned char> primer(size_t(primerRows) * storedRow);
    std::vector<unsigned char> stored(storedRow);
    std::vector<png_byte> current(rowBytes + 8);
    std::vector<png_byte> previous(rowBytes + 8);
    const int bytesPerPixel = std::max(1, header.channels * header.bitDepth / 8);
    const int start = strip.firstRow - primerRows;
    if (start > 0)
        fill(start - 1, previous.data());
    for (int y = start; y < strip.endRow && strip.ok; ++y, current.swap(previous)) {
        fill(y, current.data());
        const png_byte *above = y > 0 ? previous.data() : nullptr;
        const bool paeth = predictsRow(current.data(), header, compression);
        if (y < strip.firstRow) {
            filterRow(current.data(), above, rowBytes, bytesPerPixel, paeth,
                      primer.data() + size_t(y - start) * storedRow);
            if (y + 1 == strip.firstRow) {
                const size_t window = std::min(deflateWindow, primer.size());
                deflateSetDictionary(&stream, primer.data() + primer.size() - window, uInt(window));
            }
            continue;
        }
        filterRow(current.data(), above, rowBytes, bytesPerPixel, paeth, stored.data());
        strip.adler = adler32_z(strip.adler, stored.data(), storedRow);
        stream.next_in = stored.data();
        stream.avail_in = uInt(storedRow);
        strip.ok = pump(stream, strip.deflated, Z_NO_FLUSH);
    }
    strip.filteredBytes = size_t(strip.endRow - strip.firstRow) * storedRow;
    if (strip.ok)
        strip.ok = pump(stream, strip.deflated, last ? Z_FINISH : Z_SYNC_FLUSH);
    deflateEnd(&stream);
}

// On a thread of its own nothing may escape: a failure marks the strip.
void encodeStrip(Strip &strip, const Header &header, const PngCompression &compression, const RowFill &fill,
                 size_t rowBytes, bool last) noexcept
{
    try {
        encodeStripRows(strip, header, compression, fill, rowBytes, last);
    } catch (...) {
        strip.ok = false;
    }
}

// Runs work(i) for every one of `count` strips on this thread and, while
// threads can be had, one more for each other core; returns once all are
// done. Each thread takes the next strip nobody has taken, so a thread that
// the system holds back (the user interface's, drawing the window again as
// the overlay goes) delays one small strip, not a core's share of the picture.
template <typename Work>
void forEachStrip(size_t count, const Work &work)
{
    std::atomic<size_t> next{0};
    const auto takeStrips = [&next, count, &work] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            work(i);
    };
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    threads.reserve(std::min(count, cores) - 1);
    for (size_t i = 1; i < std::min(count, cores); ++i) {
        try {
            threads.emplace_back(takeStrips);
        } catch (const std::system_error &) {
            break;
        }
    }
    takeStrips();
    for (std::thread &thread : threads)
        thread.join();
}

QByteArray writeInStrips(const Header &header, const PngCompression &compression, const RowFill &fill)
{
    const size_t rowBytes = (size_t(header.width) * size_t(header.channels) * size_t(header.bitDepth) + 7) / 8;
    const size_t filteredBytes = (rowBytes + 1) * size_t(header.height);
    // As many strips for a picture on every machine, whatever its cores: the
    // file is then the same everywhere, and there are strips enough to share
    // out among the threads as they come free.
    const size_t wanted = std::max<size_t>(1, filteredBytes / bytesPerStrip);
    const size_t count = std::min({wanted, size_t(maximumStrips), size_t(header.height)});

    std::vector<Strip> strips(count);
    for (size_t i = 0; i < count; ++i) {
        strips[i].firstRow = int(size_t(header.height) * i / count);
        strips[i].endRow = int(size_t(header.height) * (i + 1) / count);
    }
    forEachStrip(count, [&](size_t i) { encodeStrip(strips[i], header, compression, fill, rowBytes, i + 1 == count); });

    uLong adler = 1;
    for (const Strip &strip : strips) {
        if (!strip.ok)
            throw CaptureError(QStringLiteral("the clipped picture could not be encoded as PNG: zlib failed, or memory ran out"));
        adler = adler32_combine(adler, strip.adler, z_off_t(strip.filteredBytes));
    }

    QByteArray file;
    file.append("\x89PNG\r\n\x1a\n", 8);
    std::vector<unsigned char> ihdr;
    putBigEndian32(ihdr, uint32_t(header.width));
    putBigEndian32(ihdr, uint32_t(header.height));
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(header.bitDepth), static_cast<unsigned char>(header.colourType),
                             0, 0, 0});
    appendChunk(file, "IHDR", ihdr.data(), ihdr.size());
    if (header.colourType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<unsigned char> plte;
        for (int i = 0; i < header.paletteSize; ++i) {
            const png_color &colour = header.palette[size_t(i)];
            plte.insert(plte.end(), {colour.red, colour.green, colour.blue});
        }
        appendChunk(file, "PLTE", plte.data(), plte.size());
        if (header.translucentEntries > 0)
            appendChunk(file, "tRNS", header.paletteAlpha.data(), size_t(header.translucentEntries));
    }
    // The zlib stream: its header, the strips, the Adler-32 of all the rows;
    // an IDAT chunk for each strip.
    const int levelFlag = compression.level < 2 ? 0 : compression.level < 6 ? 1 : compression.level == 6 ? 2 : 3;
    const unsigned streamHead = 0x7800u | unsigned(levelFlag << 6);
    const unsigned char zlibHead[2] = {0x78, static_cast<unsigned char>((streamHead + 31 - streamHead % 31) & 0xff)};
    for (size_t i = 0; i < count; ++i) {
        std::vector<unsigned char> &piece = strips[i].deflated;
        size_t from = 2;
        if (i == 0) {
            std::copy(zlibHead, zlibHead + 2, piece.begin());
            from = 0;
        }
        if (i + 1 == count) {
            for (int shift = 24; shift >= 0; shift -= 8)
                piece.push_back(static_cast<unsigned char>(adler >> shift));
        }
        appendChunk(file, "IDAT", piece.data() + from, piece.size() - from);
        std::vector<unsigned char>().swap(piece);
    }
    appendChunk(file, "IEND", nullptr, 0);
    return file;
}

// ---- libpng's writer, for its other row filters ----

QByteArray deflateWithLibpng(const Header &header, const PngCompression &compression, const RowFill &fill)
{
    QByteArray bytes;
    PngSink sink{&bytes};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, failPng, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw CaptureError(QStringLiteral("the clipped picture could not be encoded as PNG: out of memory"));
    }
    png_set_write_fn(png, &sink, appendPngBytes, flushNothing);
    std::vector<png_byte> row(size_t(header.width) * size_t(header.channels) * size_t(header.bitDepth) / 8 + 8);
    const bool written = writePng(png, info, header, compression, fill, row.data());
    png_destroy_write_struct(&png, &info);
    if (!written) {
        throw CaptureError(QStringLiteral("the clipped picture could not be encoded as PNG: %1")
                               .arg(QString::fromLocal8Bit(sink.error)));
    }
    return bytes;
}

QByteArray deflateImage(const Header &header, const PngCompression &compression, const RowFill &fill)
{
    switch (compression.filter) {
    case PngCompression::Filter::None:
    case PngCompression::Filter::Paeth:
    case PngCompression::Filter::ByRow:
        try {
            return writeInStrips(header, compression, fill);
        } catch (const std::bad_alloc &) {
            throw CaptureError(QStringLiteral("the clipped picture could not be encoded as PNG: out of memory"));
        }
    default:
        return deflateWithLibpng(header, compression, fill);
    }
}

int paletteBitDepth(int colours)
{
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

// A picture in Format_RGB32 or Format_ARGB32.
QByteArray encode8(const QImage &image, const PngCompression &compression)
{
    Survey found = survey(image);
    Header header;
    header.width = image.width();
    header.height = image.height();
    const QRgb alphaMask = image.format() == QImage::Format_RGB32 ? 0xff000000u : 0u;
    const int width = header.width;

    // A few colours pack several pixels in a byte, which beats anything a
    // row filter does; 8-bit grey beats an 8-bit palette, since its values
    // are quantities that the filters can predict.
    const bool packedPalette = found.fewColours && found.colours.size() <= 16;
    if (!packedPalette && found.gray && found.opaque) {
        header.colourType = PNG_COLOR_TYPE_GRAY;
        header.channels = 1;
        return deflateImage(header, compression, [&image, width](int y, png_byte *row) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < width; ++x)
                row[x] = png_byte(qBlue(line[x]));
        });
    }
    if (found.fewColours) {
        ColourTable &colours = found.colours;
        header.colourType = PNG_COLOR_TYPE_PALETTE;
        header.channels = 1;
        header.bitDepth = paletteBitDepth(colours.size());
        header.translucentEntries = colours.moveTranslucentFirst();
        header.paletteSize = colours.size();
        for (int i = 0; i < colours.size(); ++i) {
            const QRgb colour = colours.colour(i);
            header.palette[size_t(i)] = {png_byte(qRed(colour)), png_byte(qGreen(colour)), png_byte(qBlue(colour))};
            header.paletteAlpha[size_t(i)] = png_byte(qAlpha(colour));
        }
        const int depth = header.bitDepth;
        return deflateImage(header, compression, [&image, &colours, alphaMask, width, depth](int y, png_byte *row) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            const int perByte = 8 / depth;
            QRgb previous = ~(line[0] | alphaMask);
            int index = 0;
            unsigned packed = 0;
            for (int x = 0; x < width; ++x) {
                const QRgb colour = line[x] | alphaMask;
                if (colour != previous) {
                    previous = colour;
                    index = colours.indexOf(colour);
                }
                packed = (packed << depth) | unsigned(index);
                if ((x + 1) % perByte == 0) {
                    row[x / perByte] = png_byte(packed);
                    packed = 0;
                }
            }
            // The last byte's unused low bits are zero.
            if (const int rest = width % perByte)
                row[width / perByte] = png_byte(packed << (depth * (perByte - rest)));
        });
    }
    if (found.opaque) {
        header.colourType = PNG_COLOR_TYPE_RGB;
        header.channels = 3;
        return deflateImage(header, compression, [&image, width](int y, png_byte *row) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < width; ++x, row += 3) {
                row[0] = png_byte(qRed(line[x]));
                row[1] = png_byte(qGreen(line[x]));
                row[2] = png_byte(qBlue(line[x]));
            }
        });
    }
    header.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    header.channels = 4;
    return deflateImage(header, compression, [&image, width](int y, png_byte *row) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x, row += 4) {
            row[0] = png_byte(qRed(line[x]));
            row[1] = png_byte(qGreen(line[x]));
            row[2] = png_byte(qBlue(line[x]));
            row[3] = png_byte(qAlpha(line[x]));
        }
    });
}

// A picture with more than 8 bits in a channel. 16-bit PNG only when the
// values need it: a deep format often holds 8-bit pixels.
QByteArray encodeDeep(const QImage &image, const PngCompression &compression)
{
    const bool alpha = image.hasAlphaChannel();
    const QImage wide = image.convertToFormat(alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
    const DeepSurvey found = surveyDeep(wide);
    // v × 257 narrows back to v exactly.
    if (found.eightBit)
        return encode8(wide.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32), compression);

    Header header;
    header.width = wide.width();
    header.height = wide.height();
    header.bitDepth = 16;
    const bool gray = found.gray && found.opaque;
    header.colourType = gray ? PNG_COLOR_TYPE_GRAY : found.opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    header.channels = gray ? 1 : found.opaque ? 3 : 4;
    const int width = header.width;
    const int channels = header.channels;
    return deflateImage(header, compression, [&wide, width, channels](int y, png_byte *row) {
        const auto *line = reinterpret_cast<const QRgba64 *>(wide.constScanLine(y));
        // PNG stores 16-bit samples most significant byte first.
        const auto put = [&row](quint16 value) {
            *row++ = png_byte(value >> 8);
            *row++ = png_byte(value & 0xff);
        };
        for (int x = 0; x < width; ++x) {
            const QRgba64 colour = line[x];
            if (channels == 1) {
                put(colour.red());
                continue;
            }
            put(colour.red());
            put(colour.green());
            put(colour.blue());
            if (channels == 4)
                put(colour.alpha());
        }
    });
}

} // namespace

QByteArray encodePng(const QImage &image)
{
    return encodePng(image, PngCompression{});
}

QByteArray encodePng(const QImage &image, const PngCompression &compression)
{
    if (image.isNull())
        throw CaptureError(QStringLiteral("the clipped picture is empty and cannot be encoded as PNG"));
    if (isDeep(image.format()))
        return encodeDeep(image, compression);
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        return encode8(image, compression);
    // Premultiplied pixels are stored as the straight colours they stand for.
    const QImage straight =
        image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (straight.isNull())
        throw CaptureError(QStringLiteral("the clipped picture could not be converted for PNG: out of memory"));
    return encode8(straight, compression);
}

QByteArray asPng(const QByteArray &imageBytes)
{
    QBuffer buffer;
    buffer.setData(imageBytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is taken from the bytes themselves; a name ending in .png
    // says nothing about what a portal backend actually wrote.
    const QByteArray format = reader.format();
    const QImage image = reader.read();
    if (image.isNull()) {
        throw CaptureError(QStringLiteral("the screenshot is not a readable picture (%1)")
                               .arg(reader.errorString()));
    }
    return format == "png" ? imageBytes : encodePng(image);
}

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw CaptureError(QStringLiteral("cannot create the folder %1").arg(folder));
    // QSaveFile writes a temporary file in the same folder and renames it over
    // the target on commit, which is atomic within one file system.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw CaptureError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

} // namespace formulaclip
