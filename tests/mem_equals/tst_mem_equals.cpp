// Tests of memEquals.

#include <QTest>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#if __has_include(<sys/mman.h>) && __has_include(<unistd.h>)
#include <sys/mman.h>
#include <unistd.h>
#define FORMULACLIP_HAVE_MMAN 1
#endif

#include "mem_equals/mem_equals.h"

using formulaclip::memEquals;
using Bytes = std::vector<std::byte>;
using ByteSpan = std::span<const std::byte>;

namespace {

// n bytes with a pattern that makes every byte of a word different, so a comparison
// that skipped or mixed up bytes would notice.
Bytes pattern(std::size_t n, unsigned seed = 0)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::byte>((i * 131 + seed * 7 + 17) & 0xff);
    return bytes;
}

void flip(Bytes &bytes, std::size_t index)
{
    bytes[index] ^= std::byte{0x01};
}

#ifdef FORMULACLIP_HAVE_MMAN
// Two pages: the first readable and writable, the second not accessible at all. A
// read past the first page ends the test program with a fault, which proves that
// memEquals did not read there.
class GuardedPages {
public:
    GuardedPages()
        : m_pageSize(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
    {
        void *p = mmap(nullptr, 2 * m_pageSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        m_base = static_cast<std::byte *>(p);
        if (mprotect(m_base + m_pageSize, m_pageSize, PROT_NONE) != 0) {
            munmap(m_base, 2 * m_pageSize);
            m_base = nullptr;
        }
    }
    ~GuardedPages()
    {
        if (m_base)
            munmap(m_base, 2 * m_pageSize);
    }
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;

    bool isValid() const { return m_base != nullptr; }
    std::size_t pageSize() const { return m_pageSize; }
    // The first inaccessible byte.
    std::byte *guard() const { return m_base + m_pageSize; }
    std::byte *firstPage() const { return m_base; }

private:
    std::size_t m_pageSize;
    std::byte *m_base = nullptr;
};
#endif

} // namespace

class TestMemEquals : public QObject {
    Q_OBJECT

private slots:
    void noneIsFalse();
    void sameObjectIsTrue();
    void distinctEmptySequencesAreEqual();
    void differentLengths_data();
    void differentLengths();
    void byLength_data();
    void byLength();
    void windows_data();
    void windows();
    void differingWindowsInEqualStorage();
    void sameObjectAndLengthReadNoByte();
    void stopsAtFirstDifference_data();
    void stopsAtFirstDifference();
    void everyDifferingByteIsSeen_data();
    void everyDifferingByteIsSeen();
};

void TestMemEquals::noneIsFalse()
{
    const Bytes some = pattern(16);
    QVERIFY(!memEquals(some, std::nullopt));
    QVERIFY(!memEquals(ByteSpan{}, std::nullopt));
    const Bytes empty;
    QVERIFY(!memEquals(empty, std::nullopt));
}

void TestMemEquals::sameObjectIsTrue()
{
    const Bytes bytes = pattern(1000);
    QVERIFY(memEquals(bytes, ByteSpan(bytes)));
    const Bytes empty;
    QVERIFY(memEquals(empty, ByteSpan(empty)));
}

void TestMemEquals::distinctEmptySequencesAreEqual()
{
    const Bytes a;
    const Bytes b(8);
    QVERIFY(memEquals(a, ByteSpan(b).first(0)));
    QVERIFY(memEquals(ByteSpan(b).subspan(3, 0), ByteSpan(b).subspan(5, 0)));
}

void TestMemEquals::differentLengths_data()
{
    QTest::addColumn<int>("firstLength");
    QTest::addColumn<int>("secondLength");
    QTest::newRow("empty and one byte") << 0 << 1;
    QTest::newRow("one byte and empty") << 1 << 0;
    QTest::newRow("7 and 8") << 7 << 8;
    QTest::newRow("8 and 7") << 8 << 7;
    QTest::newRow("16 and 17") << 16 << 17;
    QTest::newRow("1000 and 999") << 1000 << 999;
}

// One sequence is the start of the other: equal bytes as far as both go.
void TestMemEquals::differentLengths()
{
    QFETCH(int, firstLength);
    QFETCH(int, secondLength);
    const Bytes storage = pattern(static_cast<std::size_t>(std::max(firstLength, secondLength)));
    const Bytes copy = storage;
    QVERIFY(!memEquals(ByteSpan(storage).first(static_cast<std::size_t>(firstLength)),
                       ByteSpan(copy).first(static_cast<std::size_t>(secondLength))));
    // The same storage, different lengths: not the same object.
    QVERIFY(!memEquals(ByteSpan(storage).first(static_cast<std::size_t>(firstLength)),
                       ByteSpan(storage).first(static_cast<std::size_t>(secondLength))));
}

void TestMemEquals::byLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("differenceAt"); // -1: none
    QTest::addColumn<bool>("expected");

    std::vector<int> lengths;
    for (int n = 0; n <= 17; ++n)
        lengths.push_back(n);
    lengths.push_back(31);
    lengths.push_back(32);
    lengths.push_back(33);
    // Around the 64-byte blocks the bulk goes in.
    for (const int n : {63, 64, 65, 71, 72, 127, 128, 136})
        lengths.push_back(n);
    lengths.push_back(1 << 20);           // a large, word-multiple length
    lengths.push_back((1 << 20) + 64 + 5); // large, with whole blocks, words and a tail

    for (const int n : lengths) {
        QTest::addRow("length %d, equal", n) << n << -1 << true;
        if (n == 0)
            continue;
        QTest::addRow("length %d, differs at first byte", n) << n << 0 << false;
        const int words = n / 8;
        if (words > 0) {
            QTest::addRow("length %d, differs at last byte of last word", n)
                << n << 8 * words - 1 << false;
            QTest::addRow("length %d, differs at first byte of last word", n)
                << n << 8 * (words - 1) << false;
        }
        if (n % 8 != 0) {
            QTest::addRow("length %d, differs at first tail byte", n) << n << 8 * words << false;
            QTest::addRow("length %d, differs at last byte (tail)", n) << n << n - 1 << false;
        }
        if (n > 2)
            QTest::addRow("length %d, differs in the middle", n) << n << n / 2 << false;
    }
    // One word and a tail of five.
    QTest::newRow("length 13, differs only at index 12") << 13 << 12 << false;
    QTest::newRow("length 13, differs only at index 3") << 13 << 3 << false;
}

void TestMemEquals::byLength()
{
    QFETCH(int, length);
    QFETCH(int, differenceAt);
    QFETCH(bool, expected);

    const Bytes first = pattern(static_cast<std::size_t>(length));
    Bytes second = first; // distinct storage, same bytes
    if (differenceAt >= 0)
        flip(second, static_cast<std::size_t>(differenceAt));
    QCOMPARE(memEquals(first, ByteSpan(second)), expected);
    QCOMPARE(memEquals(second, ByteSpan(first)), expected);
}

void TestMemEquals::windows_data()
{
    QTest::addColumn<int>("firstOffset");
    QTest::addColumn<int>("secondOffset");
    QTest::addColumn<int>("length");
    for (int a = 0; a < 8; ++a) {
        for (int b = 0; b < 8; ++b) {
            for (const int n : {5, 13, 40, 203}) {
                QTest::addRow("offsets %d and %d, length %d", a, b, n) << a << b << n;
            }
        }
    }
}

// Windows at every misalignment with equal bytes inside and different bytes around
// them: equal. A difference inside a window: not equal.
void TestMemEquals::windows()
{
    QFETCH(int, firstOffset);
    QFETCH(int, secondOffset);
    QFETCH(int, length);
    const auto n = static_cast<std::size_t>(length);
    const Bytes content = pattern(n, 3);

    // Storage around each window is filled differently (and differently from the
    // content), so reading outside a window would change the answer.
    Bytes firstStorage(n + 16, std::byte{0xaa});
    Bytes secondStorage(n + 16, std::byte{0x55});
    std::copy(content.begin(), content.end(), firstStorage.begin() + firstOffset);
    std::copy(content.begin(), content.end(), secondStorage.begin() + secondOffset);
    const ByteSpan first = ByteSpan(firstStorage).subspan(static_cast<std::size_t>(firstOffset), n);
    const ByteSpan second = ByteSpan(secondStorage).subspan(static_cast<std::size_t>(secondOffset), n);

    QVERIFY(memEquals(first, second));

    for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
        Bytes changed = secondStorage;
        flip(changed, static_cast<std::size_t>(secondOffset) + at);
        QVERIFY2(!memEquals(first, ByteSpan(changed).subspan(static_cast<std::size_t>(secondOffset), n)),
                 qPrintable(QStringLiteral("difference at %1 not seen").arg(at)));
    }
}

// Equal storage outside never makes differing windows equal.
void TestMemEquals::differingWindowsInEqualStorage()
{
    Bytes a = pattern(64);
    Bytes b = a;
    flip(b, 20);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        QVERIFY(!memEquals(ByteSpan(a).subspan(offset, 40), ByteSpan(b).subspan(offset, 40)));
        QVERIFY(memEquals(ByteSpan(a).subspan(offset, 12), ByteSpan(b).subspan(offset, 12)));
    }
}

// Steps 2 and 3 settle the answer without reading any byte: spans over memory that
// cannot be read at all.
void TestMemEquals::sameObjectAndLengthReadNoByte()
{
#ifdef FORMULACLIP_HAVE_MMAN
    GuardedPages pages;
    if (!pages.isValid())
        QSKIP("mmap/mprotect unavailable");
    const ByteSpan unreadable(pages.guard(), pages.pageSize());
    QVERIFY(memEquals(unreadable, unreadable));
    QVERIFY(!memEquals(unreadable, unreadable.first(pages.pageSize() - 1)));
    const Bytes other(pages.pageSize() + 1);
    QVERIFY(!memEquals(unreadable, ByteSpan(other)));
    QVERIFY(!memEquals(unreadable, std::nullopt));
#else
    QSKIP("needs mmap/mprotect");
#endif
}

void TestMemEquals::stopsAtFirstDifference_data()
{
    QTest::addColumn<int>("readable"); // bytes before the unreadable page
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("differsAt");
    // The bulk goes in blocks of eight words, each tested as one: the block
    // holding the difference is read whole, nothing after it.
    QTest::newRow("block 0 readable, its first word differs") << 64 << 200 << 7;
    QTest::newRow("blocks 0 and 1 readable, the last word of block 1 differs") << 128 << 256 << 127;
    // Fewer than eight words go one by one.
    QTest::newRow("word 0 readable and differs, seven words") << 8 << 56 << 7;
    QTest::newRow("words 0 to 2 readable, word 2 differs") << 24 << 40 << 16;
    QTest::newRow("a differing word stops before the tail") << 8 << 13 << 0;
    QTest::newRow("tail bytes 8 and 9 readable, 9 differs") << 10 << 13 << 9;
}

// The comparison ends at the first pair that differs: the bytes after it lie in memory
// that cannot be read.
void TestMemEquals::stopsAtFirstDifference()
{
#ifdef FORMULACLIP_HAVE_MMAN
    QFETCH(int, readable);
    QFETCH(int, length);
    QFETCH(int, differsAt);
    GuardedPages pages;
    if (!pages.isValid())
        QSKIP("mmap/mprotect unavailable");
    std::byte *start = pages.guard() - readable;
    std::fill(start, pages.guard(), std::byte{1});
    Bytes other(static_cast<std::size_t>(length), std::byte{1});
    other[static_cast<std::size_t>(differsAt)] = std::byte{2};
    QVERIFY(!memEquals(ByteSpan(start, static_cast<std::size_t>(length)), ByteSpan(other)));
#else
    QSKIP("needs mmap/mprotect");
#endif
}

void TestMemEquals::everyDifferingByteIsSeen_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("offset");
    // Blocks, leftover words and a tail, at an aligned and a misaligned start.
    for (const int n : {64, 129, 203})
        for (const int offset : {0, 3})
            QTest::addRow("length %d at offset %d", n, offset) << n << offset;
}

// A difference at any byte, in a block, a leftover word or the tail, makes the
// sequences unequal, and changes nothing when undone.
void TestMemEquals::everyDifferingByteIsSeen()
{
    QFETCH(int, length);
    QFETCH(int, offset);
    const auto n = static_cast<std::size_t>(length);
    const auto at = static_cast<std::size_t>(offset);
    const Bytes first = pattern(n, 5);
    Bytes storage(n + at);
    std::copy(first.begin(), first.end(), storage.begin() + offset);
    const ByteSpan second = ByteSpan(storage).subspan(at, n);
    QVERIFY(memEquals(first, second));
    for (std::size_t i = 0; i < n; ++i) {
        flip(storage, at + i);
        if (memEquals(first, second) || memEquals(second, ByteSpan(first)))
            QFAIL(qPrintable(QStringLiteral("difference at %1 not seen").arg(i)));
        flip(storage, at + i);
    }
    QVERIFY(memEquals(first, second));
}

QTEST_APPLESS_MAIN(TestMemEquals)
#include "tst_mem_equals.moc"
