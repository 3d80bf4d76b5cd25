#include "png/png_strips.h"

#include "png/deflate_blocks.h"
#include "png/row_filter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace formulaclip {

namespace {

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
bool predictsRow(const unsigned char *row, const PngHeader &header, const PngStripOptions &compression)
{
    if (header.colourType == PngColourType::Palette)
        return false;
    switch (compression.filter) {
    case PngStripOptions::Filter::Paeth:
        return true;
    case PngStripOptions::Filter::ByRow:
        return png::isRampRow(row, header.width, header.channels * header.bitDepth / 8, header.bitDepth / 8);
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
void encodeStripRows(Strip &strip, const PngHeader &header, const PngStripOptions &compression, const PngRowFill &fill,
                     size_t rowBytes, bool last)
{
    z_stream stream{};
    if (deflateInit2(&stream, compression.level, Z_DEFLATED, -15, 8, compression.zlibStrategy) != Z_OK) {
        strip.ok = false;
        return;
    }
    const size_t storedRow = rowBytes + 1;
    const int primerRows = int(std::min<size_t>(size_t(strip.firstRow), deflateWindow / storedRow + 1));
    std::vector<unsigned char> primer(size_t(primerRows) * storedRow);
    std::vector<unsigned char> stored(storedRow);
    std::vector<unsigned char> current(rowBytes + 8);
    std::vector<unsigned char> previous(rowBytes + 8);
    const int bytesPerPixel = std::max(1, header.channels * header.bitDepth / 8);
    const int start = strip.firstRow - primerRows;
    if (start > 0)
        fill(start - 1, previous.data());
    for (int y = start; y < strip.endRow && strip.ok; ++y, current.swap(previous)) {
        fill(y, current.data());
        const unsigned char *above = y > 0 ? previous.data() : nullptr;
        const bool paeth = predictsRow(current.data(), header, compression);
        if (y < strip.firstRow) {
            png::filterRow(current.data(), above, rowBytes, bytesPerPixel, paeth,
                      primer.data() + size_t(y - start) * storedRow);
            if (y + 1 == strip.firstRow) {
                const size_t window = std::min(deflateWindow, primer.size());
                deflateSetDictionary(&stream, primer.data() + primer.size() - window, uInt(window));
            }
            continue;
        }
        png::filterRow(current.data(), above, rowBytes, bytesPerPixel, paeth, stored.data());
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

// Turns a whole raw deflate stream into a piece that the next strip's blocks
// can follow: its last block's BFINAL bit cleared, then an empty stored
// block that ends on a byte boundary (what zlib's Z_SYNC_FLUSH writes).
// libdeflate only deflates a buffer as a whole stream; reading its block
// headers and codes tells where the last block begins.
bool continueAfter(std::vector<unsigned char> &deflated, size_t from)
{
    const std::optional<png::DeflateEnds> ends = png::findDeflateEnds(deflated.data() + from, deflated.size() - from);
    if (!ends)
        return false;
    const size_t lastBlock = ends->lastBlockBit;
    const size_t end = ends->endBit;
    deflated[from + lastBlock / 8] &= static_cast<unsigned char>(~(1u << (lastBlock % 8)));
    // Three zero bits (not final, stored), then the byte boundary.
    if (end % 8 != 0)
        deflated[from + end / 8] &= static_cast<unsigned char>((1u << (end % 8)) - 1);
    deflated.resize(from + (end + 3 + 7) / 8, 0);
    deflated.insert(deflated.end(), {0x00, 0x00, 0xff, 0xff});
    return true;
}

// What a thread deflating with libdeflate keeps from one strip to the next,
// and the encoder from one picture to the next: its buffers and its
// compressor. A strip's rows and their deflated bound are most of a
// megabyte; memory the process has not touched before costs a page fault
// for every 4 KiB of it, which on a whole screen added up to more than the
// deflating itself. Made with the first strip that needs it.
struct StripWorkspace {
    std::unique_ptr<unsigned char[]> filtered;
    size_t filteredSize = 0;
    // Left uninitialised: only what the deflater writes is ever touched.
    std::unique_ptr<unsigned char[]> deflated;
    size_t deflatedSize = 0;
    std::vector<unsigned char> current;
    std::vector<unsigned char> previous;
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressor{nullptr,
                                                                                        libdeflate_free_compressor};
    int level = 0;

    // What its buffers hold, for the shelf's bound.
    size_t heldBytes() const { return filteredSize + deflatedSize; }
};

// Workspaces left by the last pictures, for the next one's threads: the
// threads themselves end with each picture. Bounded, so that a large screen
// on many cores leaves no more than a few megabytes behind.
template <typename Workspace>
class WorkspaceShelf {
public:
    static constexpr size_t maximumBytes = 16 * 1024 * 1024;

    // A kept workspace, or a new empty one.
    Workspace take() noexcept
    {
        const std::lock_guard lock(m_mutex);
        if (m_kept.empty())
            return {};
        Workspace workspace = std::move(m_kept.back());
        m_kept.pop_back();
        m_keptBytes -= workspace.heldBytes();
        return workspace;
    }

    // Keeps `workspace` if there is room; frees it otherwise.
    void putBack(Workspace &&workspace) noexcept
    {
        const std::lock_guard lock(m_mutex);
        if (m_keptBytes + workspace.heldBytes() > maximumBytes)
            return;
        try {
            m_kept.push_back(std::move(workspace));
            m_keptBytes += m_kept.back().heldBytes();
        } catch (const std::bad_alloc &) {
        }
    }

private:
    std::mutex m_mutex;
    std::vector<Workspace> m_kept;
    size_t m_keptBytes = 0;
};

// Fills and filters the strip's rows into one buffer and deflates it with
// libdeflate as one piece of a raw deflate stream; runs on a thread of its
// own. No primer: libdeflate takes no preset dictionary.
void deflateStripWhole(Strip &strip, StripWorkspace &work, const PngHeader &header,
                       const PngStripOptions &compression, const PngRowFill &fill, size_t rowBytes, bool last)
{
    if (!work.compressor || work.level != compression.level) {
        work.compressor.reset(libdeflate_alloc_compressor(compression.level));
        work.level = compression.level;
        if (!work.compressor) {
            strip.ok = false;
            return;
        }
    }
    if (work.current.size() < rowBytes + 8) {
        work.current.resize(rowBytes + 8);
        work.previous.resize(rowBytes + 8);
    }
    const size_t storedRow = rowBytes + 1;
    const size_t filteredSize = size_t(strip.endRow - strip.firstRow) * storedRow;
    if (work.filteredSize < filteredSize) {
        work.filtered.reset(new unsigned char[filteredSize]);
        work.filteredSize = filteredSize;
    }
    const size_t bound = libdeflate_deflate_compress_bound(work.compressor.get(), filteredSize);
    if (work.deflatedSize < bound) {
        work.deflated.reset(new unsigned char[bound]);
        work.deflatedSize = bound;
    }
    unsigned char *current = work.current.data();
    unsigned char *previous = work.previous.data();
    const int bytesPerPixel = std::max(1, header.channels * header.bitDepth / 8);
    if (strip.firstRow > 0)
        fill(strip.firstRow - 1, previous);
    for (int y = strip.firstRow; y < strip.endRow; ++y, std::swap(current, previous)) {
        fill(y, current);
        png::filterRow(current, y > 0 ? previous : nullptr, rowBytes, bytesPerPixel,
                       predictsRow(current, header, compression),
                       work.filtered.get() + size_t(y - strip.firstRow) * storedRow);
    }
    strip.filteredBytes = filteredSize;
    strip.adler = libdeflate_adler32(1, work.filtered.get(), filteredSize);

    const size_t size = libdeflate_deflate_compress(work.compressor.get(), work.filtered.get(), filteredSize,
                                                    work.deflated.get(), bound);
    strip.deflated.insert(strip.deflated.end(), work.deflated.get(), work.deflated.get() + size);
    strip.ok = size > 0 && (last || continueAfter(strip.deflated, strip.deflated.size() - size));
}

// On a thread of its own nothing may escape: a failure marks the strip.
void encodeStrip(Strip &strip, StripWorkspace &work, const PngHeader &header, const PngStripOptions &compression,
                 const PngRowFill &fill, size_t rowBytes, bool last) noexcept
{
    try {
        if (compression.deflater == PngStripOptions::Deflater::Libdeflate)
            deflateStripWhole(strip, work, header, compression, fill, rowBytes, last);
        else
            encodeStripRows(strip, header, compression, fill, rowBytes, last);
    } catch (...) {
        strip.ok = false;
    }
}

// Runs work(i, workspace) for every one of `count` strips on this thread
// and, while threads can be had, one more for each other core; returns once
// all are done. Each thread takes the next strip nobody has taken, so a
// thread that the system holds back (the user interface's, drawing the window
// again as the overlay goes) delays one small strip, not a core's share of
// the picture. Each thread has a workspace of its own for all its strips,
// from the shelf and back to it.
// A stop requested meanwhile leaves the strips nobody has taken yet undone.
template <typename Workspace, typename Work>
void forEachStrip(size_t count, const std::stop_token &stop, const Work &work)
{
    static WorkspaceShelf<Workspace> shelf;
    std::atomic<size_t> next{0};
    const auto takeStrips = [&next, count, &stop, &work] {
        Workspace workspace = shelf.take();
        for (size_t i = next.fetch_add(1); i < count && !stop.stop_requested(); i = next.fetch_add(1))
            work(i, workspace);
        shelf.putBack(std::move(workspace));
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

// The file's signature and the chunks before the pixels.
QByteArray fileHead(const PngHeader &header)
{
    QByteArray file;
    file.append("\x89PNG\r\n\x1a\n", 8);
    std::vector<unsigned char> ihdr;
    putBigEndian32(ihdr, uint32_t(header.width));
    putBigEndian32(ihdr, uint32_t(header.height));
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(header.bitDepth), static_cast<unsigned char>(header.colourType),
                             0, 0, 0});
    appendChunk(file, "IHDR", ihdr.data(), ihdr.size());
    if (header.colourType == PngColourType::Palette) {
        std::vector<unsigned char> plte;
        for (int i = 0; i < header.paletteSize; ++i) {
            const PngColour &colour = header.palette[size_t(i)];
            plte.insert(plte.end(), {colour.red, colour.green, colour.blue});
        }
        appendChunk(file, "PLTE", plte.data(), plte.size());
        if (header.translucentEntries > 0)
            appendChunk(file, "tRNS", header.paletteAlpha.data(), size_t(header.translucentEntries));
    }
    return file;
}

QByteArray writeStrips(const PngHeader &header, const PngStripOptions &compression, const PngRowFill &fill)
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
    forEachStrip<StripWorkspace>(count, compression.stop, [&](size_t i, StripWorkspace &work) {
        encodeStrip(strips[i], work, header, compression, fill, rowBytes, i + 1 == count);
    });
    if (compression.stop.stop_requested())
        throw PngEncodingStopped("the encoding of the picture was stopped");

    uLong adler = 1;
    for (const Strip &strip : strips) {
        if (!strip.ok)
            throw PngEncodingError("the clipped picture could not be encoded as PNG: the deflater failed, or memory ran out");
        adler = adler32_combine(adler, strip.adler, z_off_t(strip.filteredBytes));
    }

    QByteArray file = fileHead(header);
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

} // namespace

QByteArray writePngInStrips(const PngHeader &header, const PngRowFill &fill, const PngStripOptions &options)
{
    try {
        return writeStrips(header, options, fill);
    } catch (const std::bad_alloc &) {
        throw PngEncodingError("the clipped picture could not be encoded as PNG: out of memory");
    }
}

} // namespace formulaclip
