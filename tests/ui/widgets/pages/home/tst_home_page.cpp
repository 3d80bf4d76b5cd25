/*
 * Checks the page's observable state without a network service: most tests write fields or accept
 * a clip through HomePageTestAccess, then compare what the getters return and count the changed()
 * announcements. Functions ending in _data supply rows to the test of the same name, which builds
 * a new page for each row. The image tests follow a clip from the page's image URL into
 * ClipImageProvider, and the scope tests cover when a page is made, relayed and destroyed. Only
 * the last test presses the button, with fakes installed in the platform registry that it removes
 * at the end.
 */
#include "tests/ui/widgets/pages/home/fake_facilities.h"
#include "tests/ui/widgets/pages/home/home_page_test_access.h"
#include "ui/widgets/pages/home/clip_image_provider.h"
#include "ui/widgets/pages/home/home_model.h"
#include "ui/widgets/pages/home/home_page_scope.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

using namespace formulaclip;
using State = HomePage::PageState;
using Fields = HomePageTestAccess::Fields;

// Qt Test carries row values by metatype, so Fields must be known to Qt before it can be a column.
Q_DECLARE_METATYPE(Fields)

namespace {
// The page's state alone: these tests never press the button.
const HomePage::Services noServices;
} // namespace

class TestHomePage : public QObject {
    Q_OBJECT

private slots:
    void newPageHasNoClipAndAnnouncesNothing()
    {
        HomePage page(noServices);
        // Attached after construction, so the count shows that reading the getters announces
        // nothing.
        QSignalSpy changes(&page, &HomePage::changed);
        QCOMPARE(page.state(), State::NoClip);
        QCOMPARE(page.latex(), QString());
        QCOMPARE(page.ocrText(), QString());
        QVERIFY(!page.imageBytes());
        QVERIFY(!page.isLoading());
        QVERIFY(!page.errorMessage());
        QVERIFY(page.imageSource().isEmpty());
        QCOMPARE(changes.count(), 0);
    }

    void derivedState_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<State>("state");
        const QByteArray clip("\x89PNG-clip");
        QTest::newRow("no clip") << Fields{} << State::NoClip;
        // Both the busy flag and an error are set, so this row fixes their precedence.
        QTest::newRow("busy wins over a failure text") << Fields{{}, {}, clip, true, QStringLiteral("boom")} << State::Busy;
        QTest::newRow("formula") << Fields{QStringLiteral("x^2"), {}, clip, false, {}} << State::Formula;
        QTest::newRow("plain text") << Fields{{}, QStringLiteral("hello"), clip, false, {}} << State::PlainText;
        QTest::newRow("failure") << Fields{{}, {}, clip, false, QStringLiteral("no connection")} << State::Failure;
        // QString() makes the optional hold a null string, while the {} in the next row leaves it
        // without a value. Both read as empty text, so only the presence of a value tells Failure
        // from NothingFound.
        QTest::newRow("empty failure text is still a failure") << Fields{{}, {}, clip, false, QString()} << State::Failure;
        QTest::newRow("nothing found") << Fields{{}, {}, clip, false, {}} << State::NothingFound;
    }

    void derivedState()
    {
        QFETCH(Fields, fields);
        QFETCH(State, state);
        HomePage page(noServices);
        HomePageTestAccess::set(page, fields);
        QCOMPARE(page.state(), state);
        // Read by name through the meta-object too, the way a binding reaches it, so the property
        // and the getter must agree.
        QCOMPARE(page.property("state").value<State>(), state);
    }

    // Accepting a clip resets every result of the clip before it, and the
    // five writes reach listeners as one announcement.
    void acceptingClipResetsResultsWithOneAnnouncement()
    {
        HomePage page(noServices);
        // Done before the spy exists, so this announcement is not counted.
        HomePageTestAccess::set(page, {{}, {}, QByteArray("first"), false, QStringLiteral("old failure")});
        QSignalSpy changes(&page, &HomePage::changed);
        int latexSeenEmpty = 0;
        connect(&page, &HomePage::changed, &page, [&] {
            // Every field is written before the announcement goes out.
            QCOMPARE(page.imageBytes().value(), QByteArray("second"));
            QVERIFY(page.isLoading());
            QVERIFY(!page.errorMessage());
            // Adds 1 only when both texts are empty. A failed check above returns from the lambda
            // alone and leaves the count at 0, so the comparison after the call fails too.
            latexSeenEmpty += page.latex().isEmpty() && page.ocrText().isEmpty();
        });
        HomePageTestAccess::acceptClip(page, QByteArray("second"));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(latexSeenEmpty, 1);
        QCOMPARE(page.state(), State::Busy);
    }

    void eachClipGetsItsOwnImageSource()
    {
        HomePage page(noServices);
        HomePageTestAccess::acceptClip(page, QByteArray("one"));
        // A copy, because the next accepted clip changes what the page returns.
        const QUrl first = page.imageSource();
        HomePageTestAccess::acceptClip(page, QByteArray("two"));
        QVERIFY(!first.isEmpty());
        QCOMPARE(page.imageSource().scheme(), QStringLiteral("image"));
        QVERIFY(page.imageSource() != first);
    }

    // The page reads the clip's size from its header; the view asks the
    // provider for it no larger than a limit, which never enlarges it and is
    // ignored when it is not a pair of positive numbers.
    void clipIsServedNoLargerThanAsked_data()
    {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QSize>("served");
        QTest::newRow("no limit") << QString() << QSize(400, 100);
        // The aspect ratio is kept by the tighter side: min(200/400, 200/100) = 0.5 gives 200x50.
        // In the next row min(1000/400, 20/100) = 0.2 gives 80x20.
        QTest::newRow("wider than the limit") << QStringLiteral("/200x200") << QSize(200, 50);
        QTest::newRow("taller than the limit") << QStringLiteral("/1000x20") << QSize(80, 20);
        QTest::newRow("within the limit") << QStringLiteral("/1000x1000") << QSize(400, 100);
        // A height of 50 alone would halve the picture; one bad number discards the whole limit.
        QTest::newRow("zero") << QStringLiteral("/0x50") << QSize(400, 100);
        QTest::newRow("negative") << QStringLiteral("/-5x10") << QSize(400, 100);
        // The width exceeds a 32-bit int.
        QTest::newRow("too large a number") << QStringLiteral("/99999999999x10") << QSize(400, 100);
        QTest::newRow("one number") << QStringLiteral("/200") << QSize(400, 100);
        QTest::newRow("trailing text") << QStringLiteral("/200x50px") << QSize(400, 100);
    }

    void clipIsServedNoLargerThanAsked()
    {
        QFETCH(QString, limit);
        QFETCH(QSize, served);
        QImage picture(400, 100, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "PNG"));

        HomePage page(noServices);
        HomePageTestAccess::acceptClip(page, png);
        QCOMPARE(page.imageSize(), QSize(400, 100));
        // The URL's path starts with a slash that is not part of the id a provider receives.
        const QString id = page.imageSource().path().mid(1);
        ClipImageProvider provider;
        QSize original;
        // The empty QSize requests no size, so any shrinking comes from the limit in the id. The
        // original size is reported unshrunk in every row.
        const QImage image = provider.requestImage(id + limit, &original, QSize());
        QCOMPARE(original, QSize(400, 100));
        QCOMPARE(image.size(), served);
    }

    void unreadableClipHasNoSize()
    {
        HomePage page(noServices);
        // QSize() is -1x-1, which is invalid, unlike 0x0.
        QCOMPARE(page.imageSize(), QSize());
        HomePageTestAccess::acceptClip(page, QByteArray("not a picture"));
        QVERIFY(!page.imageSize().isValid());
    }

    void disposeSilencesEveryListener()
    {
        HomePage page(noServices);
        QSignalSpy changes(&page, &HomePage::changed);
        int lambdaCalls = 0;
        connect(&page, &HomePage::changed, &page, [&] { ++lambdaCalls; });
        page.dispose();
        // Covers an accepted clip's announcement; the next line covers a bare one.
        HomePageTestAccess::acceptClip(page, QByteArray("late"));
        HomePageTestAccess::notify(page);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(lambdaCalls, 0);
        // The fields are still written: a run that ends after the view went is harmless.
        QCOMPARE(page.state(), State::Busy);
    }

    void scopeCreatesPageLazilyAndOnce()
    {
        HomePageScope scope;
        // Asking must not create the page, or the laziness could not be observed.
        QVERIFY(!scope.hasPage());
        HomePage *first = scope.page();
        QVERIFY(first);
        QVERIFY(scope.hasPage());
        QCOMPARE(scope.page(), first);
    }

    void scopeRelaysChangesUntilReleasedThenDisposes()
    {
        auto scope = std::make_unique<HomePageScope>();
        HomePage *page = scope->page();
        QSignalSpy relayed(scope.get(), &HomePageScope::pageChanged);
        HomePageTestAccess::notify(*page);
        QCOMPARE(relayed.count(), 1);

        QSignalSpy destroyed(page, &QObject::destroyed);
        // Leaves page dangling, so only the spy is read afterwards.
        scope.reset();
        QCOMPARE(destroyed.count(), 1);
    }

    // The pages the scope makes reach this system's facilities through the
    // platform registry, and share one lookup of the capture path per process.
    void scopePagesLookTheCapturePathUpOncePerProcess()
    {
        // The lookup is shared by the whole process, so this must stay the first test here that
        // presses a scope page's button. An earlier press would leave the new fake with 0 lookups
        // instead of 1.
        auto directory = std::make_unique<test::FakeTemporaryDirectory>();
        test::FakeTemporaryDirectory *lookups = directory.get();
        Platform::setTemporaryDirectory(std::move(directory));
        auto capture = std::make_unique<test::FakeRegionCapture>();
        test::FakeRegionCapture *captures = capture.get();
        // One entry per press, both without a clip, so no recognition request follows.
        captures->script = {{std::nullopt, false, false}, {std::nullopt, false, false}};
        Platform::setRegionCapture(std::move(capture));

        HomePageScope first;
        HomePageScope second;
        first.page()->snap();
        second.page()->snap();
        // snap() does not wait for its run, so the event loop turns until both captures have taken
        // their entry.
        QTRY_VERIFY(captures->script.empty());
        QCOMPARE(lookups->lookups, 1);
        const QStringList expected{lookups->directory + QStringLiteral("/math.png"),
                                   lookups->directory + QStringLiteral("/math.png")};
        QCOMPARE(captures->paths, expected);
        // The registry owns the fakes, so they are released only after the last use of the raw
        // pointers.
        Platform::setRegionCapture(nullptr);
        Platform::setTemporaryDirectory(nullptr);
    }
};

QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
