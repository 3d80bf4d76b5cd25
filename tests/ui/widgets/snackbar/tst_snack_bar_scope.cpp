// The message channel as its users see it: showSnackbar() on one side, the bars that
// SnackBarScope hands to the host of its window on the other.

#include "ui/widgets/snackbar/snack_bar_host_base.h"
#include "ui/widgets/snackbar/snack_bar_scope.h"
#include "ui/widgets/snackbar/snack_bar_scope_provider.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Posts through showSnackbar() and reads back which bars each window's host ends up with. Delivery
// happens in the event loop, so a test either waits for a bar, or posts a marker to a separate
// witness stage and takes its arrival as the sign that earlier messages are settled. Most cases
// build window, host and view in C++ and pick the moment a scope subscribes, is disposed or loses
// its view. The last two load the provider from QML, where the order of construction and
// destruction is what counts; the static plugin imports make the QML modules available for that.
Q_IMPORT_QML_PLUGIN(FormulaClip_ElevationPlugin)
Q_IMPORT_QML_PLUGIN(FormulaClip_SnackbarPlugin)

using namespace Qt::StringLiterals;
using namespace formulaclip;

namespace {

StyledSpan message(const QString &text)
{
    return StyledSpan{.text = text, .style = std::nullopt, .children = {}};
}

// A window with a message host and an item standing for the view that owns a scope.
struct Stage {
    // Declared first because the initialisers of host and view both call window.contentItem().
    QQuickWindow window;
    // QPointer, since some cases delete the host or the view: the pointer then turns null by
    // itself, and bars() tests for that.
    QPointer<SnackBarHostBase> host = new SnackBarHostBase(window.contentItem());
    QPointer<QQuickItem> view = new QQuickItem(window.contentItem());

    // Texts of every bar the host holds, the current one first.
    QStringList bars()
    {
        QStringList texts;
        if (!host)
            return texts;
        // Reading empties the host: each finishCurrent() makes way for the next waiting bar. A
        // second call straight after returns an empty list, so compare the result once.
        while (host->hasCurrent()) {
            texts.append(host->current().plainText());
            host->finishCurrent();
        }
        return texts;
    }
};

// Posts a marker and waits until `witness`, subscribed by the caller, has it. Delivery keeps the posting order, so by
// then every message posted before the marker has been handed over or dropped.
bool drainChannel(Stage &witness, QString &failure)
{
    witness.bars(); // emptied, so that the marker becomes its current bar
    // Created after the emptying, so it records nothing from that, and before the post, so it
    // cannot miss the arrival.
    QSignalSpy arrived(witness.host.data(), &SnackBarHostBase::currentChanged);
    showSnackbar(message(u"marker"_s));
    // wait() runs the event loop, without which nothing is delivered. The failure goes back as
    // text because QVERIFY2 can only leave the test function it stands in.
    if (!arrived.wait(5000)) {
        failure = u"the marker never arrived"_s;
        return false;
    }
    return true;
}

// Constructing this item posts a message, as a view built inside the scope might at once.
class PostingItem : public QQuickItem {
    Q_OBJECT

public:
    explicit PostingItem(QQuickItem *parent = nullptr)
        : QQuickItem(parent)
    {
        showSnackbar(message(u"posted while the view is built"_s));
    }
};

// Stands for the inner scope of the home page: it disposes of its own object when destroyed
// and notes whether the outer scope's object was still live at that moment.
class InnerScopeItem : public QQuickItem {
    Q_OBJECT

public:
    // Static because the test reads it after the item is gone. Empty means the destructor never
    // ran, which differs from false, where it ran too late.
    static inline std::optional<bool> outerWasLiveAtRelease;

    using QQuickItem::QQuickItem;
    ~InnerScopeItem() override { outerWasLiveAtRelease = m_outer && m_outer->subscription().isActive(); }

protected:
    void componentComplete() override
    {
        // The parent is looked up here and not in the constructor, because QML assigns it only
        // after constructing the item.
        QQuickItem::componentComplete();
        if (auto *provider = qobject_cast<SnackBarScopeProvider *>(parentItem()))
            m_outer = provider->scope();
    }

private:
    // If the outer scope went first, this is null and the destructor records false instead of
    // following a dangling pointer.
    QPointer<SnackBarScope> m_outer;
};

} // namespace

class SnackBarScopeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void deliveryWaitsForTheEventLoop();
    void messagesArriveInPostingOrder();
    void everyScopeSubscribedAtPostTimeGetsTheMessage();
    void messagesThatReachNobody_data();
    void messagesThatReachNobody();
    void disposeDropsChangeListeners();
    void droppingASubscriptionCancelsIt();

    void providerSubscribesBeforeItsContentExists();
    void providerReleasesInnerScopesFirst();
};

void SnackBarScopeTest::initTestCase()
{
    // Runs once before the tests, so both types are known when the QML snippets below are
    // compiled.
    qmlRegisterType<PostingItem>("FormulaClip.SnackbarTest", 1, 0, "PostingItem");
    qmlRegisterType<InnerScopeItem>("FormulaClip.SnackbarTest", 1, 0, "InnerScopeItem");
}

void SnackBarScopeTest::deliveryWaitsForTheEventLoop()
{
    Stage stage;
    SnackBarScope scope(stage.view);
    bool postingCodeDone = false;
    std::optional<bool> handlerSawPostingCodeDone;
    // Copies the flag at the moment of delivery. A bar handed over inside showSnackbar() would
    // record false, because the flag is set only after that call returns.
    connect(stage.host, &SnackBarHostBase::currentChanged, this,
            [&] { handlerSawPostingCodeDone = postingCodeDone; });

    showSnackbar(message(u"hello"_s));
    QVERIFY(!stage.host->hasCurrent());
    postingCodeDone = true;

    QTRY_VERIFY(handlerSawPostingCodeDone.has_value());
    QVERIFY(*handlerSawPostingCodeDone);
    QCOMPARE(stage.bars(), QStringList{u"hello"_s});
}

void SnackBarScopeTest::messagesArriveInPostingOrder()
{
    Stage stage;
    SnackBarScope scope(stage.view);

    showSnackbar(message(u"first"_s));
    showSnackbar(message(u"second"_s));
    showSnackbar(message(u"third"_s));

    // Of three messages one is current, which leaves 3 - 1 = 2 waiting.
    QTRY_COMPARE(stage.host->waitingCount(), 2);
    QCOMPARE(stage.bars(), (QStringList{u"first"_s, u"second"_s, u"third"_s}));
}

void SnackBarScopeTest::everyScopeSubscribedAtPostTimeGetsTheMessage()
{
    Stage left;
    Stage right;
    SnackBarScope leftScope(left.view);
    SnackBarScope rightScope(right.view);

    showSnackbar(message(u"to all"_s));

    QTRY_VERIFY(left.host->hasCurrent() && right.host->hasCurrent());
    QCOMPARE(left.bars(), QStringList{u"to all"_s});
    QCOMPARE(right.bars(), QStringList{u"to all"_s});
}

enum class Loss {
    PostedBeforeAnyScope,
    PostedAfterDispose,
    PostedJustBeforeDispose,
    ViewDestroyedBeforeDelivery,
    ViewLeftTheWindowBeforeDelivery,
    WindowWithoutHost,
};
Q_DECLARE_METATYPE(Loss)

void SnackBarScopeTest::messagesThatReachNobody_data()
{
    QTest::addColumn<Loss>("loss");

    QTest::newRow("posted before any scope existed") << Loss::PostedBeforeAnyScope;
    QTest::newRow("posted after dispose") << Loss::PostedAfterDispose;
    QTest::newRow("posted just before dispose, not yet handed over") << Loss::PostedJustBeforeDispose;
    QTest::newRow("view destroyed before delivery") << Loss::ViewDestroyedBeforeDelivery;
    QTest::newRow("view left its window before delivery") << Loss::ViewLeftTheWindowBeforeDelivery;
    QTest::newRow("window without a message host") << Loss::WindowWithoutHost;
}

void SnackBarScopeTest::messagesThatReachNobody()
{
    QFETCH(Loss, loss);
    // Dropped means silently: no warning either.
    QTest::failOnWarning(QRegularExpression(u".*"_s));

    Stage stage;
    // Held by pointer so that each case decides when the subscription starts. Declared after the
    // stage, it is destroyed before it.
    std::unique_ptr<SnackBarScope> scope;
    const auto subscribe = [&] { scope = std::make_unique<SnackBarScope>(stage.view); };
    const auto post = [] { showSnackbar(message(u"lost"_s)); };

    switch (loss) {
    case Loss::PostedBeforeAnyScope:
        // The message is still undelivered when the scope appears, so this shows that being
        // subscribed at posting time decides, not at delivery.
        post();
        subscribe();
        break;
    case Loss::PostedAfterDispose:
        subscribe();
        scope->dispose();
        post();
        break;
    case Loss::PostedJustBeforeDispose:
        subscribe();
        post();
        scope->dispose();
        break;
    case Loss::ViewDestroyedBeforeDelivery:
        subscribe();
        post();
        delete stage.view;
        break;
    case Loss::ViewLeftTheWindowBeforeDelivery:
        subscribe();
        post();
        // The view stays alive but no longer belongs to a window, so there is no host to be found
        // through it.
        stage.view->setParentItem(nullptr);
        break;
    case Loss::WindowWithoutHost:
        // With a null host bars() is empty anyway, so this row depends on the failOnWarning() rule
        // above.
        delete stage.host;
        subscribe();
        post();
        break;
    }

    // Set up only after the switch, so the witness was not subscribed when "lost" was posted and
    // must hold the marker alone.
    Stage witness;
    SnackBarScope witnessScope(witness.view);
    QString failure;
    QVERIFY2(drainChannel(witness, failure), qPrintable(failure));

    QCOMPARE(witness.bars(), QStringList{u"marker"_s});
    if (loss == Loss::PostedBeforeAnyScope) {
        // The late scope is subscribed and gets the marker, but nothing from before.
        QCOMPARE(stage.bars(), QStringList{u"marker"_s});
    } else {
        QCOMPARE(stage.bars(), QStringList{});
    }
}

void SnackBarScopeTest::disposeDropsChangeListeners()
{
    Stage stage;
    SnackBarScope scope(stage.view);
    int notified = 0;
    connect(&scope, &SnackBarScope::changed, this, [&] { ++notified; });
    // Proves that the connection works, so that the count staying at 1 later can only come from
    // dispose().
    emit scope.changed();
    QCOMPARE(notified, 1);
    QVERIFY(scope.subscription().isActive());

    scope.dispose();
    emit scope.changed();

    QCOMPARE(notified, 1);
    QVERIFY(!scope.subscription().isActive());
}

void SnackBarScopeTest::droppingASubscriptionCancelsIt()
{
    QStringList received;
    auto subscription = std::make_optional(
        subscribeToMessages([&](const StyledSpan &message) { received.append(message.toPlainText()); }));
    Stage witness;
    SnackBarScope witnessScope(witness.view);
    QString failure;

    showSnackbar(message(u"while held"_s));
    QVERIFY2(drainChannel(witness, failure), qPrintable(failure));
    showSnackbar(message(u"posted, then the handle is dropped"_s));
    // Destroys the handle while the message is still pending; that message must not reach the
    // handler any more.
    subscription.reset();
    QVERIFY2(drainChannel(witness, failure), qPrintable(failure));

    // Four messages were posted, two of them markers. Only the first two count: the third was
    // pending at the reset and the second marker came after it.
    QCOMPARE(received, (QStringList{u"while held"_s, u"marker"_s}));
}

void SnackBarScopeTest::providerSubscribesBeforeItsContentExists()
{
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import FormulaClip.Snackbar
        import FormulaClip.SnackbarTest
        Window {
            SnackBarHostBase { objectName: "host" }
            SnackBarScopeProvider {
                objectName: "provider"
                PostingItem { }
            }
        })", QUrl());
    // create() builds the whole tree without returning to the event loop. PostingItem has
    // therefore already posted, but its message is still on its way during the checks that follow.
    std::unique_ptr<QObject> window(component.create());
    QVERIFY2(window, qPrintable(component.errorString()));
    auto *provider = window->findChild<SnackBarScopeProvider *>(u"provider"_s);
    auto *host = window->findChild<SnackBarHostBase *>(u"host"_s);
    QVERIFY(provider && host);

    // Nothing has been shown yet, so this is before the first frame.
    QVERIFY(provider->scope());
    QVERIFY(provider->scope()->subscription().isActive());
    QCOMPARE(provider->scope()->context(), provider);

    QTRY_VERIFY(host->hasCurrent());
    QCOMPARE(host->current().plainText(), u"posted while the view is built"_s);
}

void SnackBarScopeTest::providerReleasesInnerScopesFirst()
{
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import FormulaClip.Snackbar
        import FormulaClip.SnackbarTest
        SnackBarScopeProvider {
            InnerScopeItem { }
        })", QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto *provider = qobject_cast<SnackBarScopeProvider *>(root.get());
    QVERIFY2(provider, qPrintable(component.errorString()));
    QPointer<SnackBarScope> outer = provider->scope();
    // Cleared so that only the destruction below can set it.
    InnerScopeItem::outerWasLiveAtRelease.reset();

    root.reset();

    // A plain QObject deletes its children last, after its own destructor body and members, so the
    // provider has to release its content before its scope for this to be true.
    QCOMPARE(InnerScopeItem::outerWasLiveAtRelease, std::optional(true));
    // And the outer scope does not outlive its provider.
    QVERIFY(outer.isNull());
}

// The windows need the GUI application this macro creates. The .moc include is required because
// the Q_OBJECT classes are defined in this .cpp.
QTEST_MAIN(SnackBarScopeTest)
#include "tst_snack_bar_scope.moc"
